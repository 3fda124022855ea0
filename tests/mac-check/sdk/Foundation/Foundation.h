// GNUstep's Foundation, plus the members of Apple's Foundation that the macOS backend uses and
// GNUstep lacks: written for the Linux compile check from Apple's public documentation.
#include_next <Foundation/Foundation.h>

#ifndef MAC_CHECK_FOUNDATION_ADDITIONS_H
#define MAC_CHECK_FOUNDATION_ADDITIONS_H

typedef struct {
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo (MacCheckAdditions)
@property(readonly) NSOperatingSystemVersion operatingSystemVersion;
@end

#endif
