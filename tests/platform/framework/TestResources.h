// Identifiers of the framework tests' resources.
#pragma once

#define IDD_TEST 200
#define IDD_MISSING 299
#define IDC_TEST_STATIC 1000
#define IDC_TEST_OTHER 1001
#define IDI_TEST 300
