// Message maps: each class lists the messages and commands it handles in a static table next to
// its code; the dispatcher finds an entry by walking from the object's map to its bases and
// cracks wParam/lParam by the entry's signature tag.
#pragma once

#include "platform/framework/Object.h"
#include "platform/window/Window.h"

#define afx_msg

class CCmdTarget;
class CWnd;

// A point in client coordinates, as the mouse handlers receive it.
struct CPoint : POINT {
    CPoint() : POINT{0, 0} {}
    CPoint(int x_, int y_) : POINT{x_, y_} {}
    friend bool operator==(const CPoint& a, const CPoint& b) { return a.x == b.x && a.y == b.y; }
};

// How the dispatcher calls a handler: the tag names the handler's parameters and result.
enum AfxSig : UINT_PTR {
    AfxSig_end = 0,  // marks the end of a table
    AfxSig_cmd_v,    // void () for a command or control notification
    AfxSig_vv,       // void ()
    AfxSig_vwii,     // void (UINT, int, int): WM_SIZE's kind, width and height
    AfxSig_vwp,      // void (UINT, CPoint): mouse key state and position
    AfxSig_lwl,      // LRESULT (WPARAM, LPARAM): the message as it stands
};

// One handler; the member that is set is the one the entry's tag names.
union AfxMessageHandler {
    void (CCmdTarget::*cmd)();
    void (CWnd::*vv)();
    void (CWnd::*vwii)(UINT, int, int);
    void (CWnd::*vwp)(UINT, CPoint);
    LRESULT (CWnd::*lwl)(WPARAM, LPARAM);
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // the window message (WM_COMMAND for commands)
    UINT nCode;     // the notification code of a command (0 for menus and accelerators)
    UINT nID;       // the first command id of the entry
    UINT nLastID;   // the last command id (equal to nID for one command)
    UINT_PTR nSig;  // an AfxSig
    AfxMessageHandler pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // null for the root map
    const AFX_MSGMAP_ENTRY* lpEntries;     // ends with an AfxSig_end entry
};

// The notification code of a menu or accelerator command.
inline constexpr int CN_COMMAND = 0;

// clang-format off
#define DECLARE_MESSAGE_MAP()                         \
protected:                                            \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                           \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }    \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                    \
        using ThisClass [[maybe_unused]] = theClass;                                     \
        using TheBaseClass = baseClass;                                                  \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                \
        {0, 0, 0, 0, AfxSig_end, {}}};                                                   \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap,         \
                                              &_messageEntries[0]};                      \
        return &messageMap;                                                              \
    }

// The casts check each handler's signature at compile time.
#define ON_COMMAND(id, memberFxn)                      \
    {WM_COMMAND, UINT(CN_COMMAND), UINT(id), UINT(id), \
     AfxSig_cmd_v, {.cmd = static_cast<void (CCmdTarget::*)()>(&ThisClass::memberFxn)}},
#define ON_COMMAND_RANGE(id, idLast, memberFxn)            \
    {WM_COMMAND, UINT(CN_COMMAND), UINT(id), UINT(idLast), \
     AfxSig_cmd_v, {.cmd = static_cast<void (CCmdTarget::*)()>(&ThisClass::memberFxn)}},
#define ON_CONTROL(wNotifyCode, id, memberFxn)       \
    {WM_COMMAND, UINT(wNotifyCode), UINT(id), UINT(id), \
     AfxSig_cmd_v, {.cmd = static_cast<void (CCmdTarget::*)()>(&ThisClass::memberFxn)}},
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_MESSAGE(message, memberFxn) \
    {UINT(message), 0, 0, 0, AfxSig_lwl, {.lwl = static_cast<LRESULT (CWnd::*)(WPARAM, LPARAM)>(&ThisClass::memberFxn)}},

#define AFX_ON_VV(message, memberFxn) \
    {message, 0, 0, 0, AfxSig_vv, {.vv = static_cast<void (CWnd::*)()>(&ThisClass::memberFxn)}},
#define AFX_ON_VWP(message, memberFxn) \
    {message, 0, 0, 0, AfxSig_vwp, {.vwp = static_cast<void (CWnd::*)(UINT, CPoint)>(&ThisClass::memberFxn)}},

#define ON_WM_SIZE() \
    {WM_SIZE, 0, 0, 0, AfxSig_vwii, {.vwii = static_cast<void (CWnd::*)(UINT, int, int)>(&ThisClass::OnSize)}},
#define ON_WM_DESTROY() AFX_ON_VV(WM_DESTROY, OnDestroy)
#define ON_WM_CLOSE() AFX_ON_VV(WM_CLOSE, OnClose)
#define ON_WM_PAINT() AFX_ON_VV(WM_PAINT, OnPaint)
#define ON_WM_LBUTTONDOWN() AFX_ON_VWP(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_ON_VWP(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_MOUSEMOVE() AFX_ON_VWP(WM_MOUSEMOVE, OnMouseMove)
// clang-format on

// The root of every object that can receive commands: it routes a command through its map.
class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget() = default;
    ~CCmdTarget() override = default;

    // Calls the handler of the command (nID, nCode) from this object's map or its bases';
    // FALSE when none handles it. The extra arguments are kept for the classic signature.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The first entry for `message` (and, for WM_COMMAND, the id and code), searching from this
    // object's map down to the root; null when none.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT nCode, UINT nID) const;
};
