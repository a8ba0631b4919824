// The PipeWire camera driver: the daemon's camera nodes (media class Video/Source, role Camera),
// read through a stream of our own, so other programs can show the same camera at once. Frames
// are negotiated in the encodings FrameConverter reads, at the size the V4L2 driver would choose,
// and converted with the colour matrix and range the stream's format names.
#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/camera/Camera.h"
#include "platform/media/camera/ConvertedFrame.h"
#include "platform/media/camera/Drivers.h"
#include "platform/media/camera/pipewire/PipeWireConnection.h"
#include "platform/media/camera/v4l2/FrameConvert.h"

namespace platform::camera {

class PipeWireCamera final : public Camera {
public:
    // Opens the node the device names (by its serial) and lists its formats.
    // ERROR_FILE_NOT_FOUND when there is no daemon or no such camera node now,
    // ERROR_GEN_FAILURE when it offers no format we can show.
    static HRESULT Open(const Device& device, std::unique_ptr<Camera>& camera);
    ~PipeWireCamera() override;

    std::vector<Format> Formats() const override;
    HRESULT Start(const Format& format) override;
    HRESULT NextFrame(Frame& frame) override;
    void Interrupt() override;
    void Stop() override;
    Format CurrentFormat() const override;
    // With it on, a frame is handed out as its buffer's bytes, which go back to the stream at
    // the next NextFrame or Stop.
    void DeliverOwnEncoding(bool on) override { m_ownEncoding = on; }
    std::string FailureText() const override { return m_failure; }
    std::uint64_t DamagedFrames() const override { return m_damaged; }

    // Test hook: the layout the stream was negotiated in (pixel format 0 before that).
    SourceLayout NegotiatedLayoutForTesting() const;

private:
    struct Candidate {
        Format format;
        std::uint32_t pixelFormat;  // as V4L2 names it, for FrameConverter
        bool rateKnown;
    };
    enum BadFrame { kShort, kCorrupt, kBadFrameKinds };

    PipeWireCamera(std::unique_ptr<PipeWireConnection> connection, std::string name,
                   std::uint32_t nodeId, std::string serial, int frameFd, int wakeFd);
    void AddCandidates(const spa_pod* param);
    void EndStream(DWORD error);
    void Say(BadFrame kind, const char* what);
    void Drain(int fd);
    void Signal();
    const std::uint8_t* Contiguous(const spa_buffer* buffer, std::size_t& size);

    // Loop thread, lock held.
    static void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void OnProcess(void* data);
    static void OnGlobalRemove(void* data, std::uint32_t id);

    std::unique_ptr<PipeWireConnection> m_connection;
    std::string m_name;
    std::uint32_t m_nodeId;
    std::string m_serial;
    int m_frameFd;  // written by the loop thread when a frame or a change of state came
    int m_wakeFd;   // written by Interrupt
    pw_registry* m_registry = nullptr;
    spa_hook m_registryListener{};
    pw_stream* m_stream = nullptr;
    spa_hook m_streamListener{};

    std::vector<Candidate> m_candidates;  // best first
    std::vector<Format> m_formats;
    Format m_format{};

    // Set on the loop thread under the lock, read by the streaming thread under it.
    bool m_gone = false;
    bool m_layoutChanged = false;
    SourceLayout m_layout{};
    std::uint32_t m_rate = 0;  // frames per second, 0 when the format does not say
    std::string m_streamError;

    // The streaming thread's own.
    FrameConverter m_converter;
    SourceLayout m_prepared{};
    ConvertedFrame m_source;
    std::vector<std::uint8_t> m_bgra;
    std::vector<std::uint8_t> m_planes;  // planes the stream sends apart, put one after another
    pw_buffer* m_held = nullptr;
    bool m_ownEncoding = false;
    HRESULT m_ended = S_OK;
    std::uint64_t m_sequence = 0;
    std::uint64_t m_damaged = 0;
    std::string m_failure;
    bool m_said[kBadFrameKinds] = {};
};

}  // namespace platform::camera
