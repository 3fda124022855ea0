// pthread/qos.h, as far as the macOS backend uses it: written for the Linux compile check from
// Apple's public documentation.
#ifndef MAC_CHECK_PTHREAD_QOS_H
#define MAC_CHECK_PTHREAD_QOS_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : unsigned int {
    QOS_CLASS_USER_INTERACTIVE = 0x21,
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_DEFAULT = 0x15,
    QOS_CLASS_UTILITY = 0x11,
    QOS_CLASS_BACKGROUND = 0x09,
    QOS_CLASS_UNSPECIFIED = 0x00,
} qos_class_t;

int pthread_set_qos_class_self_np(qos_class_t qos_class, int relative_priority);

#ifdef __cplusplus
}
#endif

#endif
