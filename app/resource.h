// Resource and command identifiers shared by the resource script and the application.
#pragma once

#define IDD_CAMERA_DIALOG 102
#define IDR_MAINFRAME 128
#define IDR_MENUBAR 129
#define IDC_PREVIEW 1000
#define ID_CAPTURE 32773
#define ID_APP_EXIT 57665
