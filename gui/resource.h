// The dialog templates of mipsmith and the identifiers of their controls.
#pragma once

#include "win32/win32.h"

// MainDlg
inline constexpr int IDC_CONVERT = 101;
inline constexpr int IDC_ADDFILE = 102;
inline constexpr int IDC_FILELIST = 103;
inline constexpr int IDC_EXIT = 104;
inline constexpr int IDC_CLEAR = 105;

// ConvDlg
inline constexpr int IDC_CONVLABEL = 101;
inline constexpr int IDC_CONVPATH = 102;
inline constexpr int IDC_CONVPROGRESS = 103;

#if !defined(_WIN32)
extern const DialogTemplate MAIN_DLG_TEMPLATE;
extern const DialogTemplate CONV_DLG_TEMPLATE;

// The program's module: both templates. WinMain receives it as its instance.
// On Windows the templates are resources of the program (gui/mipsmith.rc,
// generated from these).
extern const ResourceModule MIPSMITH_RESOURCES;
#endif
