// The dialog templates, positions and sizes in dialog units. This is the one
// description of the two windows; the layer builds them from it.
#include <iterator>

#include "gui/resource.h"

namespace {

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;
constexpr DWORD PUSH_BUTTON = CHILD | BS_PUSHBUTTON | BS_CENTER | WS_TABSTOP;

// Template order is tab order: Convert first, so it has the focus at start.
const DialogItemTemplate MAIN_DLG_ITEMS[] = {
    {IDC_CONVERT, "button", "Convert", 208, 64, 56, 20, CHILD | BS_DEFPUSHBUTTON | BS_CENTER | WS_TABSTOP},
    {IDC_FILELIST, "listbox", "ListBox2", 8, 8, 192, 132,
     CHILD | LBS_SORT | LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP},
    {IDC_ADDFILE, "button", "Add File", 208, 12, 56, 17, PUSH_BUTTON},
    {IDC_EXIT, "button", "Exit", 208, 92, 56, 17, PUSH_BUTTON},
    {IDC_CLEAR, "button", "Clear", 208, 39, 56, 17, PUSH_BUTTON},
};

// No button and no system menu: the run ends only after its last entry.
const DialogItemTemplate CONV_DLG_ITEMS[] = {
    {IDC_CONVLABEL, "static", "Converting:", 8, 4, 48, 13, CHILD | SS_LEFT},
    {IDC_CONVPATH, "static", "", 16, 17, 200, 13, CHILD | SS_LEFT},
    {IDC_CONVPROGRESS, "msctls_progress32", "ProgressBar1", 20, 52, 196, 17, CHILD | WS_BORDER},
};

const DialogTemplate* const DIALOGS[] = {&MAIN_DLG_TEMPLATE, &CONV_DLG_TEMPLATE};

}  // namespace

// clang-format off
const DialogTemplate MAIN_DLG_TEMPLATE = {
    "MainDlg", "Mipsmith Converter", "MS Sans Serif", 8, 0, 0, 271, 150,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_CENTER |
        DS_SETFONT | DS_3DLOOK | DS_CONTEXTHELP,
    MAIN_DLG_ITEMS, std::size(MAIN_DLG_ITEMS)};
// clang-format on

// clang-format off
const DialogTemplate CONV_DLG_TEMPLATE = {
    "ConvDlg", "Converting", "MS Sans Serif", 8, 0, 0, 232, 82,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_3DLOOK |
        DS_CONTEXTHELP,
    CONV_DLG_ITEMS, std::size(CONV_DLG_ITEMS)};
// clang-format on

const ResourceModule MIPSMITH_RESOURCES = {DIALOGS, std::size(DIALOGS)};
