#pragma once

// The seam carries typed text as UTF-16 code units; the conversions are common code.

#include "common/utf16.h"

namespace ch::platform {

using unicode::utf16ToUtf8;
using unicode::utf8ToUtf16;

}  // namespace ch::platform
