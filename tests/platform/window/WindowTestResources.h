// Identifiers of the window tests' resources.
#pragma once

#define IDD_TEST_DIALOG 102
#define IDI_TEST 128
#define IDR_TEST_MENUBAR 129
#define IDC_TEST_PREVIEW 1000
#define ID_TEST_CAPTURE 32773
#define ID_TEST_EXIT 57665
