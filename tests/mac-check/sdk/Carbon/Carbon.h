// The one Carbon (HIToolbox) call the macOS backend makes: written for the Linux compile check
// from Apple's public documentation.
#ifndef MAC_CHECK_CARBON_H
#define MAC_CHECK_CARBON_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

Boolean IsSecureEventInputEnabled(void);

#ifdef __cplusplus
}
#endif

#endif
