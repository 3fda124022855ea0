// GCC's runtime.h defines object_getClass inline by reaching into `id`, which clang refuses
// (and ARC would refuse the cast). The inline body is compiled under another name and an
// equivalent that clang accepts takes its place.
#ifndef MAC_CHECK_OBJC_RUNTIME_H
#define MAC_CHECK_OBJC_RUNTIME_H
#define object_getClass(unused) mac_check_gcc_object_getClass(struct objc_object* object)
#include_next <objc/runtime.h>
#undef object_getClass
static inline Class object_getClass(id object) {
    return object ? ((__bridge struct objc_object*)object)->class_pointer : Nil;
}
#endif
