// The application object: initialises COM and runs the main dialog.
#pragma once

#include "platform/framework/Framework.h"

class CCameraApp : public CWinApp {
public:
    CCameraApp();
    ~CCameraApp() override;

    DECLARE_MESSAGE_MAP()

public:
    BOOL InitInstance() override;
    int ExitInstance() override;
};

extern CCameraApp theApp;
