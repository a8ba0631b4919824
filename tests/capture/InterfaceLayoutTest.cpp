// The media graph interfaces keep their slot order, and every identifier the program asks for is
// the one the platform answers to: callers and objects agree on each method's place in the table
// of virtual functions and on each GUID, digit for digit.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/devices/DeviceManager.h"
#include "platform/media/MediaGraph.h"

namespace {

// With the Itanium C++ ABI a pointer to a virtual member function holds 1 + the byte offset
// of its slot in the table.
template <class F>
std::ptrdiff_t Slot(F f) {
    struct {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(f) == sizeof(raw));
    std::memcpy(&raw, &f, sizeof raw);
    EXPECT_EQ(raw.ptr & 1, 1) << "not a virtual function";
    return (raw.ptr - 1) / std::ptrdiff_t(sizeof(void*));
}

TEST(InterfaceLayoutTest, MethodsSitInTheirSlots) {
    EXPECT_EQ(Slot(&IUnknown::QueryInterface), 0);
    EXPECT_EQ(Slot(&IUnknown::AddRef), 1);
    EXPECT_EQ(Slot(&IUnknown::Release), 2);
    EXPECT_EQ(Slot(&IGraphBuilder::AddFilter), 3);
    EXPECT_EQ(Slot(&IGraphBuilder::FindFilterByName), 6);
    EXPECT_EQ(Slot(&IMediaControl::Run), 7);
    EXPECT_EQ(Slot(&IMediaControl::Stop), 9);
    EXPECT_EQ(Slot(&IMediaEventEx::SetNotifyWindow), 13);
    EXPECT_EQ(Slot(&ICaptureGraphBuilder2::SetFiltergraph), 3);
    EXPECT_EQ(Slot(&ICaptureGraphBuilder2::RenderStream), 7);
    EXPECT_EQ(Slot(&ICaptureGraphBuilder2::ControlStream), 8);
    EXPECT_EQ(Slot(&ICaptureGraphBuilder2::FindPin), 11);
    EXPECT_EQ(Slot(&IPersistPropertyBag::Load), 5);
    EXPECT_EQ(Slot(&IPropertyBag::Read), 3);
    EXPECT_EQ(Slot(&IPropertyBag::Write), 4);
    EXPECT_EQ(Slot(&IVideoWindow::put_Left), 21);
    EXPECT_EQ(Slot(&IVideoWindow::put_Width), 23);
    EXPECT_EQ(Slot(&IVideoWindow::put_Top), 25);
    EXPECT_EQ(Slot(&IVideoWindow::put_Height), 27);
    EXPECT_EQ(Slot(&IVideoWindow::put_Owner), 29);
    EXPECT_EQ(Slot(&IFileSinkFilter::SetFileName), 3);
    EXPECT_EQ(Slot(&IAMVideoControl::SetMode), 4);
    EXPECT_EQ(Slot(&IStillImageSink::SetStillParameters), 4);
}

// A GUID from its registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
GUID Parse(const char* text) {
    unsigned d1, d2, d3, b[8];
    EXPECT_EQ(std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                          &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]),
              11)
        << text;
    GUID g{d1, std::uint16_t(d2), std::uint16_t(d3), {}};
    for (int i = 0; i < 8; ++i) g.Data4[i] = std::uint8_t(b[i]);
    return g;
}

// Each identifier against its text as the media graph, COM and the device manager publish it,
// typed here on its own rather than taken from the headers under test.
TEST(InterfaceLayoutTest, EveryIdentifierIsThePublishedOne) {
    const struct {
        const char* name;
        const GUID& id;
        const char* text;
    } cases[] = {
        {"CLSID_FilterGraph", CLSID_FilterGraph, "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"},
        {"CLSID_CaptureGraphBuilder", CLSID_CaptureGraphBuilder,
         "{BF87B6E0-8C27-11D0-B3F0-00AA003761C5}"},
        {"CLSID_VideoCapture", CLSID_VideoCapture, "{F80B6E95-B55A-4619-AEC4-A10EAEDE980C}"},
        {"CLSID_VideoRenderer", CLSID_VideoRenderer, "{70E102B0-5556-11CE-97C0-00AA0055595A}"},
        {"CLSID_IMGSinkFilter", CLSID_IMGSinkFilter, "{1D4D3676-96EF-4CD7-A3D7-07FAC0D0C585}"},
        {"PIN_CATEGORY_CAPTURE", PIN_CATEGORY_CAPTURE, "{FB6C4281-0353-11D1-905F-0000C0CC16BA}"},
        {"PIN_CATEGORY_STILL", PIN_CATEGORY_STILL, "{FB6C428A-0353-11D1-905F-0000C0CC16BA}"},
        {"MEDIATYPE_Video", MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
        {"IID_IUnknown", IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {"IID_IGraphBuilder", IID_IGraphBuilder, "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}"},
        {"IID_IMediaControl", IID_IMediaControl, "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}"},
        {"IID_IMediaEventEx", IID_IMediaEventEx, "{56A868C0-0AD4-11CE-B03A-0020AF0BA770}"},
        {"IID_ICaptureGraphBuilder2", IID_ICaptureGraphBuilder2,
         "{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}"},
        {"IID_IBaseFilter", IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
        {"IID_IPersistPropertyBag", IID_IPersistPropertyBag,
         "{37D84F60-42CB-11CE-8135-00AA004BB851}"},
        {"IID_IPropertyBag", IID_IPropertyBag, "{55272A00-42CB-11CE-8135-00AA004BB851}"},
        {"IID_IVideoWindow", IID_IVideoWindow, "{56A868B4-0AD4-11CE-B03A-0020AF0BA770}"},
        {"IID_IFileSinkFilter", IID_IFileSinkFilter, "{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}"},
        {"IID_IAMVideoControl", IID_IAMVideoControl, "{6A2E0670-28E4-11D0-A18C-00A0C9118956}"},
        {"IID_IStillImageSink", IID_IStillImageSink, "{7F12E45F-B224-449E-907A-A18FCA14A579}"},
        {"DEVCLASS_CAMERA_GUID", DEVCLASS_CAMERA_GUID, "{CB998A05-122C-4166-846A-933E4D7E3C86}"},
    };
    for (const auto& c : cases) {
        const GUID expected = Parse(c.text);
        EXPECT_EQ(std::memcmp(&c.id, &expected, sizeof(GUID)), 0) << c.name << " is not " << c.text;
    }
    EXPECT_EQ(sizeof(GUID), 16u);
}

}  // namespace
