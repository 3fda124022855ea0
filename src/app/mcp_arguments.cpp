/*
 * Reads the server options in one left-to-right pass, then splits the allow list and checks that
 * --mcp and --allow appear together. The first problem found ends up in `error`, and callers must
 * test it before using the other fields, which may be half filled by then.
 */
#include "app/mcp_arguments.h"

#include <string_view>

#include "common/helper_error.h"
#include "common/json.h"
#include "policy/allow_list.h"

namespace ch::mcp {

Arguments parseArguments(int argc, char** argv) {
    Arguments out;
    bool allowGiven = false;
    std::string allowText;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--mcp") {
            out.mcp = true;
        } else if (arg == "--allow" || arg.rfind("--allow=", 0) == 0) {
            if (allowGiven) {
                out.error = "--allow given twice";
                return out;
            }
            allowGiven = true;
            if (arg == "--allow") {
                if (i + 1 >= argc) {
                    out.error = "--allow needs a value: ID[,ID...]";
                    return out;
                }
                // The next argument is taken as the value whatever it looks like, so "--allow
                // --mcp" allows an application called "--mcp" and does not turn server mode on.
                allowText = argv[++i];
            } else {
                allowText = std::string(arg.substr(std::string_view("--allow=").size()));
            }
        } else {
            out.rest.emplace_back(arg);
        }
    }
    if (allowGiven) {
        for (size_t start = 0;;) {
            size_t comma = allowText.find(',', start);
            // For "a,b" the first pass takes 1 character from 0 and the second starts at 2 and
            // finds no comma; npos - 2 is then larger than what is left, and substr stops at the
            // end. Empty pieces are kept for the check below.
            out.allow.push_back(allowText.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (allowGiven && !out.mcp) {
        out.error = "--allow is an option of --mcp";
    } else if (out.mcp && !allowGiven) {
        out.error =
            "--mcp needs --allow ID[,ID...]: the bundle identifiers of the applications the "
            "agent may look at and act on";
    } else if (out.mcp) {
        // The same rules as a request's allow list, so that no tool call can fail on them.
        try {
            (void)allowList(Json{{"apps", out.allow}});
        } catch (const HelperError& e) {
            out.error = "--allow " + allowText + ": " + e.message;
        }
    }
    return out;
}

}  // namespace ch::mcp
