// Prints gui/mipsmith.rc, the Windows resource script of mipsmith, from the
// dialog templates of templates.cpp, so that both platforms build their
// windows from one description. Built and run on the build machine by
// tests/windows/rc.sh, which also checks that the committed script is what
// this program prints.
#include <cstdio>
#include <string>

#include "gui/resource.h"

namespace {

struct StyleName {
  DWORD bits;
  const char* name;
};

// Names for the style bits that the templates use, widest first. A template
// that uses another bit fails here rather than losing it.
constexpr StyleName WINDOW_STYLES[] = {
    {WS_POPUP, "WS_POPUP"},     {WS_CHILD, "WS_CHILD"},     {WS_VISIBLE, "WS_VISIBLE"},
    {WS_CAPTION, "WS_CAPTION"}, {WS_BORDER, "WS_BORDER"},   {WS_VSCROLL, "WS_VSCROLL"},
    {WS_HSCROLL, "WS_HSCROLL"}, {WS_SYSMENU, "WS_SYSMENU"}, {WS_MINIMIZEBOX, "WS_MINIMIZEBOX"},
    {WS_TABSTOP, "WS_TABSTOP"},
};
constexpr StyleName DIALOG_STYLES[] = {
    {DS_MODALFRAME, "DS_MODALFRAME"}, {DS_CENTER, "DS_CENTER"},           {DS_SETFONT, "DS_SETFONT"},
    {DS_3DLOOK, "DS_3DLOOK"},         {DS_CONTEXTHELP, "DS_CONTEXTHELP"},
};
// Control styles live in the low 16 bits and mean something per class.
constexpr StyleName BUTTON_TYPES[] = {{BS_PUSHBUTTON, "BS_PUSHBUTTON"},
                                      {BS_DEFPUSHBUTTON, "BS_DEFPUSHBUTTON"}};
constexpr StyleName BUTTON_STYLES[] = {{BS_CENTER, "BS_CENTER"}};
constexpr StyleName LIST_STYLES[] = {{LBS_SORT, "LBS_SORT"}, {LBS_NOTIFY, "LBS_NOTIFY"}};
constexpr StyleName PROGRESS_STYLES[] = {{PBS_SMOOTH, "PBS_SMOOTH"}};

template <std::size_t N>
void Take(DWORD& style, const StyleName (&names)[N], std::string& out) {
  for (const StyleName& s : names) {
    if (s.bits != 0 && (style & s.bits) == s.bits) {
      out += out.empty() ? "" : " | ";
      out += s.name;
      style &= ~s.bits;
    }
  }
}

// The style as the names the resource compiler knows; false when a bit has
// no name here.
bool StyleText(DWORD style, const char* class_name, std::string& out) {
  out.clear();
  const std::string cls = class_name ? class_name : "";
  if (cls == "button") {
    // The low four bits are the button's type, a number rather than flags.
    const DWORD type = style & 0xF;
    for (const StyleName& s : BUTTON_TYPES) {
      if (s.bits == type) out = s.name;
    }
    if (out.empty()) return false;
    style &= ~DWORD{0xF};
    Take(style, BUTTON_STYLES, out);
  } else if (cls == "listbox") {
    Take(style, LIST_STYLES, out);
  } else if (cls == "static") {
    if ((style & 0xFFFF) == SS_LEFT) out = "SS_LEFT";
  } else if (cls == "msctls_progress32") {
    Take(style, PROGRESS_STYLES, out);
  } else if (cls.empty()) {
    Take(style, DIALOG_STYLES, out);
  }
  Take(style, WINDOW_STYLES, out);
  return style == 0 && !out.empty();
}

std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"') out += '"';  // the resource compiler doubles a quote
    out += *p;
  }
  return out + "\"";
}

bool PrintDialog(const DialogTemplate& dialog) {
  std::string style;
  if (!StyleText(dialog.style, nullptr, style)) return false;
  std::printf("%s DIALOG %d, %d, %d, %d\n", dialog.name, dialog.x, dialog.y, dialog.cx, dialog.cy);
  std::printf("STYLE %s\n", style.c_str());
  std::printf("CAPTION %s\n", Quoted(dialog.caption).c_str());
  std::printf("FONT %u, %s\n", static_cast<unsigned>(dialog.point_size), Quoted(dialog.font).c_str());
  std::printf("BEGIN\n");
  for (std::size_t i = 0; i < dialog.item_count; ++i) {
    const DialogItemTemplate& item = dialog.items[i];
    if (!StyleText(item.style, item.class_name, style)) return false;
    std::printf("  CONTROL %s, %u, %s,\n          %s,\n          %d, %d, %d, %d\n", Quoted(item.text).c_str(),
                static_cast<unsigned>(item.id), Quoted(item.class_name).c_str(), style.c_str(), item.x,
                item.y, item.cx, item.cy);
  }
  std::printf("END\n\n");
  return true;
}

}  // namespace

int main() {
  std::printf(
      "// mipsmith's dialogs for the Windows resource compiler. Generated from\n"
      "// gui/templates.cpp by gui/make_rc.cpp; do not edit, run\n"
      "// tests/windows/rc.sh --write instead.\n"
      "#include <windows.h>\n"
      "#include <commctrl.h>\n"
      "\n"
      "LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL\n"
      "\n");
  for (std::size_t i = 0; i < MIPSMITH_RESOURCES.dialog_count; ++i) {
    if (!PrintDialog(*MIPSMITH_RESOURCES.dialogs[i])) {
      std::fprintf(stderr, "make_rc: a style bit of %s has no name here\n",
                   MIPSMITH_RESOURCES.dialogs[i]->name);
      return 1;
    }
  }
  return 0;
}
