// A camera frame's bytes in its own encoding with the converter that makes pixels of them: the
// frame source both drivers hand out.
#pragma once

#include "platform/media/camera/Camera.h"
#include "platform/media/camera/v4l2/FrameConvert.h"

namespace platform::camera {

class ConvertedFrame final : public FrameSource {
public:
    // The bytes stay the driver's; the converter is the one prepared for their layout.
    void Set(FrameConverter& converter, const std::uint8_t* bytes, std::size_t size) {
        m_converter = &converter;
        m_bytes = bytes;
        m_size = size;
    }

    // Streaming thread.
    bool ConvertTo(std::uint8_t* dst, std::size_t stride, std::uint32_t width,
                   std::uint32_t height) const override {
        return m_converter && m_converter->ConvertScaled(m_bytes, m_size, dst, stride, width,
                                                         height) == ConvertStatus::Ok;
    }

private:
    FrameConverter* m_converter = nullptr;
    const std::uint8_t* m_bytes = nullptr;
    std::size_t m_size = 0;
};

}  // namespace platform::camera
