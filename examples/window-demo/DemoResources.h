// Identifiers of the window demo's resources.
#pragma once

#define IDD_DEMO 102
#define IDI_DEMO 128
#define IDR_DEMO_MENUBAR 129
#define IDC_DEMO_VIDEO 1000
#define ID_DEMO_CAPTURE 32773
#define ID_DEMO_EXIT 57665
