#pragma once

// Identifiers of the dialog and its controls. The dialog keeps each control's id in the
// control itself, so handlers and tests tell controls apart by a number that no change of
// layout, text or language moves.

inline constexpr int IDD_QUARN_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_BTN_DECRYPT = 1000;
inline constexpr int IDC_EDIT_PASSWORD = 1001;
inline constexpr int IDC_EBW_ENCRYPT = 1002;
inline constexpr int IDC_STATIC_STATUS = 1003;
inline constexpr int IDC_CHK_SHOW_PASSWORD = 1004;
