# The cases of the layer check test: a file of the helper's layout, the include planted in it,
# and the text that must fail its build, or "" when it must build. Fields are separated by |;
# a fifth names a header of the same layer that the file's directory lists.
set(LAYER_CASES
  "backend_includes_front_end|platform/x11/x11_desktop.cpp|\"app/envelope.h\"|\"app/envelope.h\" is in layer app (the front ends), which layer x11 (a backend) may not include (x11 may include common, seam, posix)"
  "common_includes_front_end|common/json.cpp|\"app/envelope.h\"|\"app/envelope.h\" is in layer app (the front ends), which layer common (common code) may not include (common may include no other layer)"
  "common_includes_seam|common/unicode/icu_unicode.cpp|\"platform/text.h\"|\"platform/text.h\" is in layer seam (the seam), which layer common (common code) may not include"
  "seam_includes_core|platform/platform.h|<policy/readers.h>|\"policy/readers.h\" is in layer policy (a core area), which layer seam (the seam) may not include"
  "policy_includes_observe|policy/helper_state.h|\"observe/kept_trees.h\"|\"observe/kept_trees.h\" is in layer observe (a core area), which layer policy (a core area) may not include"
  "observe_includes_input|observe/ui_tree.cpp|\"input/key_events.h\"|which layer observe (a core area) may not include"
  "backend_includes_backend|platform/sim/sim_desktop.cpp|\"platform/x11/x11_desktop.h\"|\"platform/x11/x11_desktop.h\" is in layer x11 (a backend), which layer sim (a backend) may not include"
  "posix_includes_backend|platform/posix/posix_io.cpp|\"platform/sim/sim_desktop.h\"|which layer posix (the backends' shared POSIX helper) may not include"
  "mac_includes_core|platform/mac/mac_events.mm|\"input/key_events.h\"|which layer mac (a backend) may not include"
  "unlisted_header|observe/image.cpp|\"observe/png_deflate.h\"|\"observe/png_deflate.h\" is a file of layer observe that CMakeLists.txt does not list"
  "backend_includes_posix|platform/x11/x11_desktop.cpp|\"platform/posix/posix_io.h\"|"
  "backend_includes_seam_and_common|platform/x11/x11_events.cpp|\"platform/platform.h\"\n#include \"common/json.h\"|"
  "sim_includes_mac_key_translation|platform/sim/sim_desktop.h|\"platform/mac/mac_keys.h\"|"
  "sim_includes_other_mac_file|platform/sim/sim_desktop.h|\"platform/mac/mac_desktop.h\"|which layer sim (a backend) may not include"
  "input_includes_indicator|input/key_events.h|\"indicator/stop_shortcut.h\"|"
  "front_end_includes_core|app/operations.cpp|\"observe/ui_tree.h\"\n#include \"input/key_events.h\"|"
  "listed_header|observe/image.cpp|\"observe/image.h\"||observe/image.h"
)
