/*
 * Translates AT-SPI role numbers into "AX" role names. axRoleFor looks the number up in a constant
 * table and, when no row matches, builds a name from the role's AT-SPI name through camelCaseRole.
 * Every number therefore gets some role, but only table rows can give a subrole. There is no
 * shared mutable state and no required order of calls.
 */
#include "platform/x11/atspi_roles.h"

#include <atspi/atspi.h>

#include <cctype>

namespace ch::platform::x11 {
namespace {

// One table row. The strings are literals, so the plain pointers stay valid for the whole run.
struct RoleRow {
    AtspiRole atspi;
    const char* role;
    const char* subrole;  // null when the role has none
};

// The one table of roles with a counterpart. Keep it in step with the README's table.
constexpr RoleRow kRoles[] = {
    {ATSPI_ROLE_APPLICATION, "AXApplication", nullptr},
    {ATSPI_ROLE_FRAME, "AXWindow", "AXStandardWindow"},
    {ATSPI_ROLE_WINDOW, "AXWindow", nullptr},
    {ATSPI_ROLE_DIALOG, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_ALERT, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_FILE_CHOOSER, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton", nullptr},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton", nullptr},
    {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox", "AXToggle"},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox", nullptr},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton", nullptr},
    {ATSPI_ROLE_COMBO_BOX, "AXComboBox", nullptr},
    {ATSPI_ROLE_ENTRY, "AXTextField", nullptr},
    {ATSPI_ROLE_TEXT, "AXTextField", nullptr},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField", "AXSecureTextField"},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor", nullptr},
    {ATSPI_ROLE_SLIDER, "AXSlider", nullptr},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar", nullptr},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator", nullptr},
    {ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator", nullptr},
    {ATSPI_ROLE_LABEL, "AXStaticText", nullptr},
    {ATSPI_ROLE_STATIC, "AXStaticText", nullptr},
    {ATSPI_ROLE_CAPTION, "AXStaticText", nullptr},
    {ATSPI_ROLE_IMAGE, "AXImage", nullptr},
    {ATSPI_ROLE_ICON, "AXImage", nullptr},
    {ATSPI_ROLE_LINK, "AXLink", nullptr},
    {ATSPI_ROLE_HEADING, "AXHeading", nullptr},
    {ATSPI_ROLE_LIST, "AXList", nullptr},
    {ATSPI_ROLE_LIST_BOX, "AXList", nullptr},
    {ATSPI_ROLE_TABLE, "AXTable", nullptr},
    {ATSPI_ROLE_TREE_TABLE, "AXTable", nullptr},
    {ATSPI_ROLE_TREE, "AXOutline", nullptr},
    {ATSPI_ROLE_TABLE_ROW, "AXRow", nullptr},
    {ATSPI_ROLE_TABLE_CELL, "AXCell", nullptr},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar", nullptr},
    {ATSPI_ROLE_MENU, "AXMenu", nullptr},
    {ATSPI_ROLE_POPUP_MENU, "AXMenu", nullptr},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar", nullptr},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", nullptr},
    {ATSPI_ROLE_PAGE_TAB, "AXRadioButton", "AXTabButton"},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", nullptr},
    {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup", nullptr},
    {ATSPI_ROLE_PANEL, "AXGroup", nullptr},
    {ATSPI_ROLE_FILLER, "AXGroup", nullptr},
    {ATSPI_ROLE_GROUPING, "AXGroup", nullptr},
    {ATSPI_ROLE_SECTION, "AXGroup", nullptr},
    {ATSPI_ROLE_FORM, "AXGroup", nullptr},
    {ATSPI_ROLE_TOOL_TIP, "AXHelpTag", nullptr},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea", nullptr},
};

}  // namespace

// Treats each run of letters and digits as a word and raises its first character; the rest keep
// their case. For "check box", 'c' becomes 'C', the space marks a new word and 'b' becomes 'B',
// giving "AXCheckBox". A null name is read as an empty one.
std::string camelCaseRole(const char* atspiRoleName) {
    std::string out = "AX";
    bool wordStart = true;
    for (const char* p = atspiRoleName ? atspiRoleName : ""; *p; ++p) {
        // The character functions are undefined for negative values, which a plain char can hold.
        unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c)) {
            wordStart = true;
            continue;
        }
        out += static_cast<char>(wordStart ? std::toupper(c) : c);
        wordStart = false;
    }
    // A length of 2 means nothing followed "AX": the name was null, empty or all separators.
    return out.size() > 2 ? out : "AXUnknown";
}

// The first matching row wins, so a role listed twice would use its upper row. ATSPI_ROLE_DIALOG
// gives "AXWindow" with subrole "AXDialog", while ATSPI_ROLE_WINDOW gives "AXWindow" with none.
AxRole axRoleFor(uint32_t atspiRole) {
    for (const RoleRow& row : kRoles) {
        if (static_cast<uint32_t>(row.atspi) == atspiRole) {
            AxRole r{row.role, std::nullopt};
            // A string must not be built from a null pointer, so the subrole is set only when the
            // row has one.
            if (row.subrole) r.subrole = row.subrole;
            return r;
        }
    }
    // atspi_role_get_name gives the role's fixed English name, never a translation.
    char* name = atspi_role_get_name(static_cast<AtspiRole>(atspiRole));
    // The name is allocated for the caller. camelCaseRole copies what it needs, so the name can be
    // freed right after, and g_free accepts null.
    AxRole r{camelCaseRole(name), std::nullopt};
    g_free(name);
    return r;
}

}  // namespace ch::platform::x11
