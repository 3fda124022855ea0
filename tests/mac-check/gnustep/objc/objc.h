// GCC's objc.h spells YES and NO as casts, which the boxed literals @YES and @NO do not
// accept; clang's own spelling makes them work as on macOS.
#include_next <objc/objc.h>
#undef YES
#undef NO
#define YES __objc_yes
#define NO __objc_no
