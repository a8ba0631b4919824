// The media graph interfaces keep their slot order: callers and objects agree on each method's
// place in the table of virtual functions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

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

}  // namespace
