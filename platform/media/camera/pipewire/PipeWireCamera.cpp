// The PipeWire camera driver: camera nodes listed from the registry, formats read from the
// node's own list and chosen as the V4L2 driver chooses, frames from a stream of our own.
#include "platform/media/camera/pipewire/PipeWireCamera.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/Core.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"
#include "platform/media/camera/FormatChoice.h"

namespace platform::camera {
namespace {

// How long the daemon may take to answer what it was asked.
constexpr int kAnswerMs = 2000;
// A node must show both this class and this role to count as a camera. The role is also what our
// own stream states in Start.
constexpr const char* kCameraClass = "Video/Source";
constexpr const char* kCameraRole = "Camera";

// The raw encodings FrameConverter reads, as PipeWire and V4L2 name them, in the order we take
// them: those that need no colour conversion, then packed and planar YUV. MJPEG comes after.
struct Encoding {
    std::uint32_t spa;
    std::uint32_t fourcc;
};
// The order is the preference that Preference returns. The two naming schemes do not line up
// letter by letter: BGRx pairs with XBGR32 and xBGR with BGRX32, because each pair has the same
// bytes in memory.
constexpr Encoding kRaw[] = {
    {SPA_VIDEO_FORMAT_BGRx, V4L2_PIX_FMT_XBGR32}, {SPA_VIDEO_FORMAT_BGRA, V4L2_PIX_FMT_ABGR32},
    {SPA_VIDEO_FORMAT_BGR, V4L2_PIX_FMT_BGR24},   {SPA_VIDEO_FORMAT_RGB, V4L2_PIX_FMT_RGB24},
    {SPA_VIDEO_FORMAT_xRGB, V4L2_PIX_FMT_XRGB32}, {SPA_VIDEO_FORMAT_ARGB, V4L2_PIX_FMT_ARGB32},
    {SPA_VIDEO_FORMAT_RGBx, V4L2_PIX_FMT_RGBX32}, {SPA_VIDEO_FORMAT_RGBA, V4L2_PIX_FMT_RGBA32},
    {SPA_VIDEO_FORMAT_xBGR, V4L2_PIX_FMT_BGRX32}, {SPA_VIDEO_FORMAT_ABGR, V4L2_PIX_FMT_BGRA32},
    {SPA_VIDEO_FORMAT_YUY2, V4L2_PIX_FMT_YUYV},   {SPA_VIDEO_FORMAT_UYVY, V4L2_PIX_FMT_UYVY},
    {SPA_VIDEO_FORMAT_NV12, V4L2_PIX_FMT_NV12},   {SPA_VIDEO_FORMAT_NV21, V4L2_PIX_FMT_NV21},
    {SPA_VIDEO_FORMAT_I420, V4L2_PIX_FMT_YUV420}, {SPA_VIDEO_FORMAT_YV12, V4L2_PIX_FMT_YVU420},
};

// Returns 0 for an encoding the table lacks, and AddCandidates leaves such encodings out.
std::uint32_t FourccOf(std::uint32_t spa) {
    for (const Encoding& e : kRaw)
        if (e.spa == spa) return e.fourcc;
    return 0;
}

// The way back, for the raw formats that Start offers. MJPEG is not in the table and has its own
// branch there.
std::uint32_t SpaOf(std::uint32_t fourcc) {
    for (const Encoding& e : kRaw)
        if (e.fourcc == fourcc) return e.spa;
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

// Lower is better. The table has 16 entries, so MJPEG gets 16 and loses to a raw encoding of equal
// size and rate.
int Preference(std::uint32_t fourcc) {
    for (std::size_t i = 0; i < std::size(kRaw); ++i)
        if (kRaw[i].fourcc == fourcc) return int(i);
    return int(std::size(kRaw));  // MJPEG
}

// Rounds to the nearest whole rate, so 30000/1001 becomes (30000 + 500) / 1001 = 30 and counts as
// the preferred rate. A zero in either part gives 0, which callers take as no stated rate.
std::uint32_t FpsOf(const spa_fraction& f) {
    if (f.num == 0 || f.denom == 0) return 0;
    return (f.num + f.denom / 2) / f.denom;
}

// The values of a format's property as its choice gives them: the one value, the alternatives
// of an enumeration, or default, min, max (and step) of a range.
template <class T>
bool PropValues(const spa_pod* object, std::uint32_t key, std::uint32_t type,
                std::vector<T>& values, std::uint32_t& choice) {
    values.clear();
    const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
    if (!prop) return false;
    std::uint32_t n = 0;
    choice = SPA_CHOICE_None;
    const spa_pod* v = spa_pod_get_values(&prop->value, &n, &choice);
    // The type and size are checked before the bytes are read as T; a property of another type
    // counts as absent.
    if (!v || v->type != type || v->size < sizeof(T) || n == 0) return false;
    const auto* body = static_cast<const std::uint8_t*>(SPA_POD_BODY_CONST(v));
    for (std::uint32_t i = 0; i < n; ++i) {
        T value;
        // The values lie v->size bytes apart, which may be more than sizeof(T). Copying them out
        // makes their alignment irrelevant.
        std::memcpy(&value, body + std::size_t(i) * v->size, sizeof value);
        values.push_back(value);
    }
    // An enumeration starts with its default, which the alternatives after it repeat: 30, 30, 15
    // becomes 30, 15. A lone value is kept.
    if (choice == SPA_CHOICE_Enum && values.size() > 1) values.erase(values.begin());
    // What remains, such as a set of flags, has no list of values that the callers could use.
    if (choice != SPA_CHOICE_None && choice != SPA_CHOICE_Enum && choice != SPA_CHOICE_Range &&
        choice != SPA_CHOICE_Step)
        return false;
    return true;
}

// A node of the registry that is a camera.
struct CameraNode {
    // The id is good for looking the node up now, but PipeWire may give it to another object once
    // the node goes. The serial is not reused, so that is what a Device carries.
    std::uint32_t id;
    std::string serial, description, v4l2Path;
};

// Gives null both for a missing dictionary and for a missing key, so callers need one test.
const char* Lookup(const spa_dict* props, const char* key) {
    return props ? spa_dict_lookup(props, key) : nullptr;
}

// A video source that states no role, or another one, is passed over.
bool IsCamera(const char* type, const spa_dict* props) {
    const char* cls = Lookup(props, PW_KEY_MEDIA_CLASS);
    const char* role = Lookup(props, PW_KEY_MEDIA_ROLE);
    return std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && cls &&
           std::strcmp(cls, kCameraClass) == 0 && role && std::strcmp(role, kCameraRole) == 0;
}

// Runs twice for a node, first with the registry's few properties and then with the node's own. A
// key that is absent leaves the earlier value alone, so the second pass can add to the first but
// not erase it. An object path such as "v4l2:/dev/video0" is stored without its first five
// characters.
void ReadProps(CameraNode& n, const spa_dict* props) {
    if (const char* s = Lookup(props, PW_KEY_OBJECT_SERIAL)) n.serial = s;
    // The first of these that is present and not empty is taken, from the most readable to the
    // most technical.
    for (const char* key : {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK, PW_KEY_NODE_NAME})
        if (const char* s = Lookup(props, key); s && *s) {
            n.description = s;
            break;
        }
    // A V4L2 device the daemon offers names its node, so it is listed once, through here.
    if (const char* s = Lookup(props, "api.v4l2.path"))
        n.v4l2Path = s;
    else if (const char* p = Lookup(props, PW_KEY_OBJECT_PATH);
             p && std::strncmp(p, "v4l2:", 5) == 0)
        n.v4l2Path = p + 5;
}

// The registry's walk: the camera nodes with the few properties the registry shows.
struct Listing {
    // NodeInfo writes through pointers to these elements, so the vector must not grow once the
    // nodes are being bound.
    std::vector<CameraNode> nodes;
    std::vector<pw_proxy*> bound;
    // A hook is linked into PipeWire's listener list by its address. Holding each one on the heap
    // keeps that address when the vector grows.
    std::vector<std::unique_ptr<spa_hook>> hooks;
};

// data is the Listing on CameraNodes' stack, which is why the listener is removed before that
// function returns.
void ListGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                const spa_dict* props) {
    if (!IsCamera(type, props)) return;
    CameraNode n{id, {}, {}, {}};
    ReadProps(n, props);
    static_cast<Listing*>(data)->nodes.push_back(std::move(n));
}

// The version tells PipeWire which members the structure has. Callbacks left null are not called.
const pw_registry_events kListEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = ListGlobal;
    return e;
}();

// A node's own properties, all of them (the device path among them).
void NodeInfo(void* data, const pw_node_info* info) {
    if (info && info->props) ReadProps(*static_cast<CameraNode*>(data), info->props);
}

const pw_node_events kInfoEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = NodeInfo;
    return e;
}();

// The camera nodes the daemon has now, in its order; empty when it does not answer.
std::vector<CameraNode> CameraNodes(PipeWireConnection& c) {
    Listing listing;
    // PipeWire's objects may be used from outside the loop thread only while the loop is locked,
    // so the lock stays until the function returns.
    PipeWireConnection::Lock lock(c);
    pw_registry* registry = pw_core_get_registry(c.Core(), PW_VERSION_REGISTRY, 0);
    if (!registry) return {};
    spa_hook listener{};
    pw_registry_add_listener(registry, &listener, &kListEvents, &listing);
    // The daemon announces its existing objects before it answers the sync, so a true result means
    // the list of nodes is complete.
    bool answered = c.Sync(kAnswerMs);
    // Must come before the nodes are bound: a camera announced later would grow listing.nodes and
    // move the elements that NodeInfo writes to.
    spa_hook_remove(&listener);
    if (answered) {
        for (CameraNode& n : listing.nodes) {
            auto* proxy = static_cast<pw_proxy*>(
                pw_registry_bind(registry, n.id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            // A node that cannot be bound stays in the list with what the registry told of it.
            if (!proxy) continue;
            listing.bound.push_back(proxy);
            listing.hooks.push_back(std::make_unique<spa_hook>());
            pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), listing.hooks.back().get(),
                                 &kInfoEvents, &n);
        }
        // The second round trip brings the info event of each bound node, which NodeInfo merges
        // into its CameraNode.
        answered = c.Sync(kAnswerMs);
        // Hooks and proxies were added in pairs, so one index serves both. This runs whether or
        // not the daemon answered, since the hooks must be unlinked before Listing frees them.
        for (std::size_t i = 0; i < listing.bound.size(); ++i) {
            spa_hook_remove(listing.hooks[i].get());
            pw_proxy_destroy(listing.bound[i]);
        }
    }
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    // A timeout in the second round drops the nodes found in the first as well.
    if (!answered) return {};
    return std::move(listing.nodes);
}

}  // namespace

// The connection serves this one listing and closes on return. Without a daemon nothing is
// appended, which leaves the cameras to the other drivers.
void EnumeratePipeWireCameras(std::vector<Device>& out) {
    std::unique_ptr<PipeWireConnection> c = PipeWireConnection::Connect();
    if (!c) return;
    for (const CameraNode& n : CameraNodes(*c)) {
        // Open finds a node again by its serial alone, so a node without one could be listed but
        // not opened.
        if (n.serial.empty()) continue;
        Device d;
        d.deviceName =
            Utf8ToUtf16(n.description.empty() ? "PipeWire camera " + n.serial : n.description);
        d.driver = "pipewire";
        // Filled when the node stands for a V4L2 device and empty otherwise; it shows that a later
        // driver's device is the same one.
        d.hostPath = n.v4l2Path;
        d.busName = u"pipewire";
        d.driverKey = n.serial;
        out.push_back(std::move(d));
    }
}

HRESULT OpenPipeWireCamera(const Device& device, std::unique_ptr<Camera>& camera) {
    return PipeWireCamera::Open(device, camera);
}

// Takes over both descriptors, which the destructor closes. The node id stays SPA_ID_INVALID until
// Open has found the node.
PipeWireCamera::PipeWireCamera(std::unique_ptr<PipeWireConnection> connection, std::string name,
                               std::uint32_t nodeId, std::string serial, int frameFd, int wakeFd)
    : m_connection(std::move(connection)),
      m_name(std::move(name)),
      m_nodeId(nodeId),
      m_serial(std::move(serial)),
      m_frameFd(frameFd),
      m_wakeFd(wakeFd) {}

namespace {

// What Open gathers from the registry and the node.
struct Probe {
    // The serial is what to look for; the id and the formats are what the callbacks below fill in.
    // The id stays SPA_ID_INVALID when no camera node has that serial.
    std::string serial;
    std::uint32_t id = SPA_ID_INVALID;
    std::vector<std::vector<std::uint8_t>> formats;  // the node's EnumFormat objects
};

void ProbeGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                 const spa_dict* props) {
    auto* p = static_cast<Probe*>(data);
    if (!IsCamera(type, props)) return;
    const char* serial = Lookup(props, PW_KEY_OBJECT_SERIAL);
    if (serial && p->serial == serial) p->id = id;
}

void ProbeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                const spa_pod* param) {
    if (id != SPA_PARAM_EnumFormat || !param) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(param);
    // The pod belongs to PipeWire and is valid only during the callback, so it is copied whole,
    // header included, for AddCandidates to read later.
    static_cast<Probe*>(data)->formats.emplace_back(bytes, bytes + SPA_POD_SIZE(param));
}

}  // namespace

// Finds the node by its serial, starts watching for its removal, reads its formats and orders them
// best first. No stream exists until Start; the camera is handed over only when at least one
// usable format was found.
HRESULT PipeWireCamera::Open(const Device& device, std::unique_ptr<Camera>& camera) {
    // The caller holds no camera after a failure, whatever the pointer held before.
    camera.reset();
    std::unique_ptr<PipeWireConnection> c = PipeWireConnection::Connect();
    if (!c) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // frameFd wakes NextFrame when the stream has news, wakeFd when Interrupt is called. Both must
    // be non-blocking, because Drain reads until a read fails.
    const int frameFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // No camera owns the descriptors yet, so the one that was made is closed by hand.
    if (frameFd < 0 || wakeFd < 0) {
        if (frameFd >= 0) ::close(frameFd);
        if (wakeFd >= 0) ::close(wakeFd);
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    // Taken before c is moved into the camera, which owns the connection from then on.
    PipeWireConnection& conn = *c;
    std::unique_ptr<PipeWireCamera> cam(
        new PipeWireCamera(std::move(c), Utf16ToUtf8(device.deviceName), SPA_ID_INVALID,
                           device.driverKey, frameFd, wakeFd));
    Probe probe;
    probe.serial = device.driverKey;
    {
        // Declared after cam, in an inner block: on an early return the lock is released first,
        // and then the camera's destructor takes it again for its own cleanup.
        PipeWireConnection::Lock lock(conn);
        static const pw_registry_events probeEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = ProbeGlobal;
            return e;
        }();
        pw_registry* registry = pw_core_get_registry(conn.Core(), PW_VERSION_REGISTRY, 0);
        if (!registry) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
        spa_hook probeListener{};
        pw_registry_add_listener(registry, &probeListener, &probeEvents, &probe);
        const bool answered = conn.Sync(kAnswerMs);
        spa_hook_remove(&probeListener);
        // The camera does not own the registry yet, so its destructor would not free it; hence the
        // explicit destroy.
        if (!answered || probe.id == SPA_ID_INVALID) {
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        // From here the registry tells the camera when its node goes.
        cam->m_registry = registry;
        // Set before the listener is added, because OnGlobalRemove compares against it.
        cam->m_nodeId = probe.id;
        static const pw_registry_events watchEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global_remove = OnGlobalRemove;
            return e;
        }();
        pw_registry_add_listener(registry, &cam->m_registryListener, &watchEvents, cam.get());
        PipeWireCamera* self = cam.get();
        // The callback keeps a bare pointer to the camera, so the destructor clears it under the
        // lock before the camera is freed.
        conn.OnLost([self] {
            self->m_gone = true;
            self->m_streamError = "the connection to PipeWire was lost";
            self->Signal();
        });

        auto* node = static_cast<pw_node*>(
            pw_registry_bind(registry, probe.id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (!node) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
        static const pw_node_events nodeEvents = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.param = ProbeParam;
            return e;
        }();
        spa_hook nodeListener{};
        pw_node_add_listener(node, &nodeListener, &nodeEvents, &probe);
        // Asks for all formats from index 0 on, without a filter. The replies reach ProbeParam
        // before the sync below is answered.
        pw_node_enum_params(node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
        const bool listed = conn.Sync(kAnswerMs);
        // probe and the hook are locals, so the listener goes before either can be left behind,
        // whether or not the sync was answered.
        spa_hook_remove(&nodeListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
        if (!listed) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    // Works on the copied pods, so the loop need not be locked for it.
    for (const auto& pod : probe.formats)
        cam->AddCandidates(reinterpret_cast<const spa_pod*>(pod.data()));
    std::uint32_t maxWidth = 0, maxHeight = 0;
    MaxSize(maxWidth, maxHeight);
    const Ranking ranking{maxWidth, maxHeight};
    // Size and rate decide first, then the encoding. The sort is stable, so candidates that tie in
    // both keep the order in which the node listed them.
    std::stable_sort(cam->m_candidates.begin(), cam->m_candidates.end(),
                     [&](const Candidate& a, const Candidate& b) {
                         if (ranking.Better(a.format, a.rateKnown, b.format, b.rateKnown))
                             return true;
                         // Better is false both for a worse format and for an equal one. Asking
                         // the other way round tells them apart, so the encoding is compared only
                         // between equals.
                         if (ranking.Better(b.format, b.rateKnown, a.format, a.rateKnown))
                             return false;
                         return Preference(a.pixelFormat) < Preference(b.pixelFormat);
                     });
    // Several encodings may share a size and rate, but callers see that format once. The sorted
    // order carries over, so the first entry is the default.
    for (const Candidate& k : cam->m_candidates)
        if (std::find(cam->m_formats.begin(), cam->m_formats.end(), k.format) ==
            cam->m_formats.end())
            cam->m_formats.push_back(k.format);
    if (cam->m_formats.empty()) {
        trace::SayOnce("camera-formats", cam->m_name + "\npipewire",
                       "camera \"" + trace::Shorten(cam->m_name) +
                           "\" (PipeWire) offers no format that can be shown");
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    cam->m_format = cam->m_formats.front();
    camera = std::move(cam);
    return S_OK;
}

// One EnumFormat object of the node: each encoding we read at each of its sizes and rates.
void PipeWireCamera::AddCandidates(const spa_pod* param) {
    // An object that is not a video format adds no candidate and is no error; the node's other
    // formats still count.
    std::uint32_t mediaType = 0, subtype = 0;
    if (!spa_pod_is_object(param) || spa_format_parse(param, &mediaType, &subtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video)
        return;
    std::vector<std::uint32_t> fourccs;
    std::uint32_t choice = 0;
    if (subtype == SPA_MEDIA_SUBTYPE_raw) {
        std::vector<std::uint32_t> ids;
        // A raw format that names no encoding, or gives them as something other than one value or
        // a list, is left out.
        if (!PropValues(param, SPA_FORMAT_VIDEO_format, SPA_TYPE_Id, ids, choice)) return;
        if (choice != SPA_CHOICE_None && choice != SPA_CHOICE_Enum) return;
        for (std::uint32_t id : ids)
            if (std::uint32_t f = FourccOf(id); f && FrameConverter::CanConvert(f))
                fourccs.push_back(f);
    } else if (subtype == SPA_MEDIA_SUBTYPE_mjpg) {
        fourccs.push_back(V4L2_PIX_FMT_MJPEG);
    }
    if (fourccs.empty()) return;

    std::uint32_t maxWidth = 0, maxHeight = 0;
    MaxSize(maxWidth, maxHeight);
    std::vector<spa_rectangle> sizes;
    if (!PropValues(param, SPA_FORMAT_VIDEO_size, SPA_TYPE_Rectangle, sizes, choice)) return;
    if (choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) {
        // A range holds the default, the minimum and the maximum in that order, with a step as the
        // fourth value; the code below reads from index 1 on.
        if (sizes.size() < 3) return;
        const spa_rectangle step =
            choice == SPA_CHOICE_Step && sizes.size() > 3 ? sizes[3] : spa_rectangle{1, 1};
        const SizeRange range{sizes[1].width,  sizes[2].width,  step.width,
                              sizes[1].height, sizes[2].height, step.height};
        // The 0x0 picture makes SizeInRange start from the range's largest size. A range from
        // 160x120 to 3840x2160 with a limit of 1920x1080 gives the single size 1920x1080.
        auto [w, h] = SizeInRange(range, 0, 0, maxWidth, maxHeight);
        sizes = {spa_rectangle{w, h}};
    } else if (choice == SPA_CHOICE_None) {
        sizes.resize(1);
    }

    std::vector<std::uint32_t> rates;
    std::vector<spa_fraction> fractions;
    // Without a usable rate property rates stays empty, which the last loop turns into one
    // candidate with an unstated rate.
    if (PropValues(param, SPA_FORMAT_VIDEO_framerate, SPA_TYPE_Fraction, fractions, choice)) {
        if (choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) {
            // A range of rates: 30 when it lies inside, else the nearest end.
            const std::uint32_t slowest = FpsOf(fractions[1]);
            const std::uint32_t fastest = fractions.size() > 2 ? FpsOf(fractions[2]) : slowest;
            // Rates from 5 to 60 give 30, from 5 to 15 give 15, and from 60 to 120 give 60. A
            // fastest end of 0 adds nothing, so the rate counts as unstated.
            if (fastest >= kPreferredFps && slowest <= kPreferredFps)
                rates.push_back(kPreferredFps);
            else if (fastest)
                rates.push_back(fastest < kPreferredFps ? fastest : slowest);
        } else {
            if (choice == SPA_CHOICE_None) fractions.resize(1);
            // Rates that round to the same number are kept once: 30/1 and 30000/1001 are both 30.
            for (const spa_fraction& f : fractions)
                if (std::uint32_t fps = FpsOf(f))
                    if (std::find(rates.begin(), rates.end(), fps) == rates.end())
                        rates.push_back(fps);
        }
    }
    // Combines encodings, sizes and rates: two encodings at three sizes and two rates make 12
    // candidates. Sizes with a zero side or beyond the converter's limit are skipped.
    for (std::uint32_t f : fourccs)
        for (const spa_rectangle& s : sizes) {
            if (s.width == 0 || s.height == 0 || s.width > FrameConverter::kMaxSide ||
                s.height > FrameConverter::kMaxSide)
                continue;
            for (std::uint32_t fps : rates)
                m_candidates.push_back(Candidate{Format{s.width, s.height, fps}, f, true});
            // The node does not say: ask for 30.
            if (rates.empty())
                m_candidates.push_back(
                    Candidate{Format{s.width, s.height, kPreferredFps}, f, false});
        }
}

// The order matters. The stream and the registry belong to the connection, so they go first, under
// the lock. The descriptors are closed last, because callbacks on the loop thread may write to
// them as long as the connection exists.
PipeWireCamera::~PipeWireCamera() {
    Stop();
    // Null when Open failed before it found the node; the listener and the lost callback were not
    // set then.
    if (m_registry) {
        PipeWireConnection::Lock lock(*m_connection);
        m_connection->OnLost(nullptr);
        spa_hook_remove(&m_registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
        m_registry = nullptr;
    }
    // The lock above has ended with its block, so it does not outlive the connection it refers to.
    m_connection.reset();
    ::close(m_frameFd);
    ::close(m_wakeFd);
}

std::vector<Format> PipeWireCamera::Formats() const {
    return m_formats;
}

Format PipeWireCamera::CurrentFormat() const {
    return m_format;
}

SourceLayout PipeWireCamera::NegotiatedLayoutForTesting() const {
    // OnParamChanged writes the layout on the loop thread, so even a copy needs the lock.
    PipeWireConnection::Lock lock(*m_connection);
    return m_layout;
}

// Offers the node the wanted size and rate in the encodings it has and connects a new stream.
// Success means the connection was begun; the format agreed on arrives later through
// OnParamChanged and is taken up by NextFrame.
HRESULT PipeWireCamera::Start(const Format& format) {
    // A camera whose stream has ended for good stays ended; it has to be opened again.
    if (FAILED(m_ended)) return m_ended;
    // Allows a change of format while running: the old stream goes before the new one is made.
    Stop();
    m_failure.clear();
    // The encodings the node has at this size and rate, best first; a size of our own
    // choosing is asked for in each encoding the node has.
    std::vector<std::uint32_t> fourccs;
    // m_candidates is sorted, so the encodings are collected best first and offered in that order.
    for (const Candidate& c : m_candidates)
        if (c.format == format &&
            std::find(fourccs.begin(), fourccs.end(), c.pixelFormat) == fourccs.end())
            fourccs.push_back(c.pixelFormat);
    if (fourccs.empty())
        for (const Candidate& c : m_candidates)
            if (std::find(fourccs.begin(), fourccs.end(), c.pixelFormat) == fourccs.end())
                fourccs.push_back(c.pixelFormat);

    // About 1024 bytes for one offer, plus one share to spare. The pods in params point into this
    // storage, so it must live until pw_stream_connect has returned.
    std::vector<std::uint8_t> storage(1024 * (fourccs.size() + 1));
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), std::uint32_t(storage.size()));
    std::vector<const spa_pod*> params;
    spa_rectangle size{format.width, format.height};
    // The rate is a wish within 0 to 1000, so a node that runs at another rate can still agree. A
    // rate of 0 is raised to 1 for the default.
    spa_fraction rate{std::max(format.framesPerSecond, 1u), 1}, slowest{0, 1}, fastest{1000, 1};
    for (std::uint32_t f : fourccs) {
        const spa_pod* pod;
        // MJPEG is a media subtype of its own and has no raw video format to state.
        if (f == V4L2_PIX_FMT_MJPEG) {
            pod = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                SPA_FORMAT_VIDEO_framerate,
                SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
        } else {
            pod = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SpaOf(f)),
                SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
        }
        // The builder returns null when an object does not fit its storage; that encoding is then
        // not offered.
        if (pod) params.push_back(pod);
    }

    // Building the offers touched no PipeWire object. From here to the return the loop is locked,
    // so no callback sees a half-prepared stream.
    PipeWireConnection::Lock lock(*m_connection);
    // The node may have gone between Open and Start, or while no stream was running.
    if (m_gone || m_connection->Lost()) {
        m_failure = m_streamError.empty() ? "the camera went away" : m_streamError;
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    }
    // The serial names the node to connect to. The properties pass to pw_stream_new, which frees
    // them, so there is nothing to release here even on failure.
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_MEDIA_ROLE, kCameraRole, PW_KEY_TARGET_OBJECT, m_serial.c_str(),
                          PW_KEY_NODE_NAME, "camglimpse", nullptr);
    m_stream = pw_stream_new(m_connection->Core(), "camglimpse", props);
    if (!m_stream) {
        m_failure = "PipeWire made no stream";
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = OnStateChanged;
        e.param_changed = OnParamChanged;
        e.process = OnProcess;
        return e;
    }();
    pw_stream_add_listener(m_stream, &m_streamListener, &events, this);
    // Cleared before connecting, so that NextFrame cannot take up a layout or an error text left
    // by the stream before.
    m_layout = {};
    m_layoutChanged = false;
    m_streamError.clear();
    // MAP_BUFFERS makes PipeWire map the buffers, which gives Contiguous its data pointers.
    // DONT_RECONNECT keeps the stream from being moved to another node when this one goes. The
    // target comes from the properties, hence PW_ID_ANY.
    const int r =
        pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                          PW_STREAM_FLAG_DONT_RECONNECT),
                          params.data(), std::uint32_t(params.size()));
    // The result is a negative errno value. m_stream must be null again afterwards, because Stop
    // and NextFrame take it as the sign of a running stream.
    if (r < 0) {
        m_failure = std::string("connecting the stream failed: ") + std::strerror(-r);
        spa_hook_remove(&m_streamListener);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    // Holds what was asked for until NextFrame learns what the node really sends.
    m_format = format;
    // A pixel format of 0 tells NextFrame that no layout has been prepared yet.
    m_prepared = {};
    m_sequence = 0;
    m_damaged = 0;
    // An Interrupt from before this start must not end the first NextFrame. A stale frame signal
    // needs no such care, as it costs one empty pass of the loop.
    Drain(m_wakeFd);
    return S_OK;
}

void PipeWireCamera::Stop() {
    // Makes a second call harmless, so Start, EndStream and the destructor can call Stop without
    // checking.
    if (!m_stream) return;
    PipeWireConnection::Lock lock(*m_connection);
    // A frame handed out by source points into this buffer, so it must not be used after Stop.
    if (m_held) pw_stream_queue_buffer(m_stream, std::exchange(m_held, nullptr));
    // Removed before the stream is destroyed: the destruction can report the unconnected state,
    // and OnStateChanged would then mark the camera as gone.
    spa_hook_remove(&m_streamListener);
    pw_stream_destroy(m_stream);
    m_stream = nullptr;
}

void PipeWireCamera::Drain(int fd) {
    std::uint64_t count;
    // One read resets an eventfd's counter to zero; the next fails because the descriptor is
    // non-blocking, and that ends the loop.
    while (::read(fd, &count, sizeof count) == sizeof count) {
    }
}

// Any thread.
void PipeWireCamera::Interrupt() {
    // The eventfd adds up, so several calls before NextFrame looks make one wake-up. A call made
    // while nobody waits is seen by the next NextFrame.
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
}

// Loop thread.
void PipeWireCamera::Signal() {
    // Signals merge in the same way, which is why NextFrame empties the stream's queue instead of
    // taking one buffer per signal.
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_frameFd, &one, sizeof one);
}

void PipeWireCamera::OnStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                    const char* error) {
    auto* self = static_cast<PipeWireCamera*>(data);
    // An unconnected stream counts as gone too, since it was told not to reconnect. The callback
    // sets the flag and leaves the stream alone; NextFrame ends it on its own thread.
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        self->m_gone = true;
        if (error) self->m_streamError = error;
        self->Signal();
    }
}

void PipeWireCamera::OnGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<PipeWireCamera*>(data);
    // The registry reports the removal of any object, so the others are filtered out by id.
    if (id != self->m_nodeId) return;
    self->m_gone = true;
    self->m_streamError = "the camera went away";
    self->Signal();
}

void PipeWireCamera::OnProcess(void* data) {
    // The buffer is left in the queue for NextFrame to fetch, which keeps decoding and conversion
    // off PipeWire's loop thread.
    static_cast<PipeWireCamera*>(data)->Signal();
}

// The stream's format: its encoding, size and colours, read the way a V4L2 format is.
void PipeWireCamera::OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireCamera*>(data);
    // A null format means that the stream's format was cleared; the last layout is kept until a
    // new one comes.
    if (id != SPA_PARAM_Format || !param) return;
    std::uint32_t mediaType = 0, subtype = 0;
    if (spa_format_parse(param, &mediaType, &subtype) < 0 || mediaType != SPA_MEDIA_TYPE_video)
        return;
    SourceLayout layout{};
    std::uint32_t fps = 0;
    if (subtype == SPA_MEDIA_SUBTYPE_raw) {
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        layout.pixelFormat = FourccOf(info.format);
        layout.width = info.size.width;
        layout.height = info.size.height;
        fps = FpsOf(info.framerate);
        switch (info.color_matrix) {
            case SPA_VIDEO_COLOR_MATRIX_BT601:
                layout.ycbcrEnc = V4L2_YCBCR_ENC_601;
                break;
            case SPA_VIDEO_COLOR_MATRIX_BT709:
                layout.ycbcrEnc = V4L2_YCBCR_ENC_709;
                break;
            case SPA_VIDEO_COLOR_MATRIX_SMPTE240M:
                layout.ycbcrEnc = V4L2_YCBCR_ENC_SMPTE240M;
                break;
            case SPA_VIDEO_COLOR_MATRIX_BT2020:
                layout.ycbcrEnc = V4L2_YCBCR_ENC_BT2020;
                break;
            default:  // unstated: V4L2's rules by size, as GStreamer's
                break;
        }
        // Any other range leaves the field at 0, V4L2's default quantization.
        if (info.color_range == SPA_VIDEO_COLOR_RANGE_0_255)
            layout.quantization = V4L2_QUANTIZATION_FULL_RANGE;
        else if (info.color_range == SPA_VIDEO_COLOR_RANGE_16_235)
            layout.quantization = V4L2_QUANTIZATION_LIM_RANGE;
    } else if (subtype == SPA_MEDIA_SUBTYPE_mjpg) {
        spa_video_info_mjpg info{};
        if (spa_format_video_mjpg_parse(param, &info) < 0) return;
        layout.pixelFormat = V4L2_PIX_FMT_MJPEG;
        layout.width = info.size.width;
        layout.height = info.size.height;
        fps = FpsOf(info.framerate);
    } else {
        return;
    }
    // The loop is locked while its callbacks run, so NextFrame, which reads these three under the
    // lock, gets a layout and a rate that belong together.
    self->m_layout = layout;
    self->m_rate = fps;
    self->m_layoutChanged = true;

    // Buffers in memory we can read: memfd or plain memory.
    std::uint8_t storage[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    // Four buffers are wanted and 2 to 16 accepted, so the node can fill others while NextFrame
    // holds one. With just these two types allowed, DMA-BUF memory is not agreed on.
    const auto* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(self->m_stream, &buffers, 1);
    // Wakes NextFrame to prepare the converter, though no frame has come yet.
    self->Signal();
}

// Final, unlike Stop: once m_ended holds a failure, Start and NextFrame return it at once. The
// pixel memory is released, so the data of an earlier frame is no longer valid.
void PipeWireCamera::EndStream(DWORD error) {
    Stop();
    m_bgra = {};
    m_ended = HRESULT_FROM_WIN32(error);
}

// One line per kind of bad frame for the life of the camera.
void PipeWireCamera::Say(BadFrame kind, const char* what) {
    if (m_said[kind]) return;
    m_said[kind] = true;
    trace::Say("camera-frames", "camera \"" + trace::Shorten(m_name) + "\" (PipeWire) sent " +
                                    what + "; such frames are dropped");
}

// A frame's bytes in one piece: the first block as it is, or planes sent in blocks of their
// own put one after another. Null when the buffer holds nothing readable.
const std::uint8_t* PipeWireCamera::Contiguous(const spa_buffer* buffer, std::size_t& size) {
    size = 0;
    if (buffer->n_datas == 0) return nullptr;
    auto bytesOf = [](const spa_data& d, std::size_t& n) -> const std::uint8_t* {
        if (!d.data || !d.chunk) return nullptr;
        // Offset and size are the sender's numbers, so both are cut to the block. With maxsize
        // 1000, offset 200 and size 900, 800 bytes remain, and the converter then judges whether
        // that is enough.
        const std::size_t offset = std::min<std::size_t>(d.chunk->offset, d.maxsize);
        n = std::min<std::size_t>(d.chunk->size, d.maxsize - offset);
        return static_cast<const std::uint8_t*>(d.data) + offset;
    };
    // The usual single block is used in place, without a copy.
    if (buffer->n_datas == 1) return bytesOf(buffer->datas[0], size);
    // The joined planes stay valid until the next call. Clearing keeps the memory, so frames of
    // equal size need no new allocation.
    m_planes.clear();
    for (std::uint32_t i = 0; i < buffer->n_datas; ++i) {
        std::size_t n = 0;
        const std::uint8_t* p = bytesOf(buffer->datas[i], n);
        // One unreadable plane makes the whole frame unusable, because the planes after it would
        // move to the wrong place.
        if (!p) return nullptr;
        m_planes.insert(m_planes.end(), p, p + n);
    }
    size = m_planes.size();
    return m_planes.data();
}

// Streaming thread.
HRESULT PipeWireCamera::NextFrame(Frame& frame) {
    if (FAILED(m_ended)) return m_ended;
    if (!m_stream) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    // The buffer behind the previous frame goes back now, so a frame's source is valid until the
    // next call to NextFrame or Stop.
    if (m_held) {
        PipeWireConnection::Lock lock(*m_connection);
        pw_stream_queue_buffer(m_stream, std::exchange(m_held, nullptr));
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // One deadline covers the whole call, so dropped frames and wake-ups without a frame do not
    // prolong the wait.
    const std::int64_t giveUp =
        std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + kFrameWaitMs;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t left =
            giveUp - (std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        if (left <= 0) return kNoFrameYet;
        pollfd fds[2] = {{m_frameFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, int(left));
        // A signal that interrupts the wait is no failure; the loop goes round again with the time
        // that is left.
        if (r < 0 && errno != EINTR) return kNoFrameYet;
        // An interrupt wins over a waiting frame. The frame's signal is not drained here, so the
        // next call still finds it.
        if (fds[1].revents & POLLIN) {
            Drain(m_wakeFd);
            return S_FALSE;
        }
        if (r <= 0) continue;
        // Drained before the queue is emptied: a frame that arrives in between signals again and
        // is seen by the next poll. In the other order its signal could be lost.
        Drain(m_frameFd);

        pw_buffer* newest = nullptr;
        SourceLayout layout{};
        std::uint32_t rate = 0;
        bool layoutChanged = false, gone = false;
        {
            PipeWireConnection::Lock lock(*m_connection);
            // Once the camera is gone, frames still in the queue are not fetched.
            if (m_gone) {
                gone = true;
                m_failure = m_streamError.empty() ? "the camera went away" : m_streamError;
            } else {
                layoutChanged = std::exchange(m_layoutChanged, false);
                layout = m_layout;
                rate = m_rate;
                // The latest frame only: older ones go straight back.
                while (pw_buffer* b = pw_stream_dequeue_buffer(m_stream)) {
                    if (newest) pw_stream_queue_buffer(m_stream, newest);
                    newest = b;
                }
            }
        }
        // Handled after the lock's block, as Stop takes the lock itself.
        if (gone) {
            EndStream(ERROR_DEVICE_NOT_CONNECTED);
            return m_ended;
        }
        if (layoutChanged) {
            m_prepared = layout;
            // The stream's format states no stride; it is learnt from the buffers below.
            m_prepared.bytesPerLine = 0;
            // A layout that the converter refuses ends the camera for good, because later frames
            // would have the same one.
            if (!m_converter.Prepare(m_prepared)) {
                m_failure = "its format " + std::to_string(layout.width) + "x" +
                            std::to_string(layout.height) + " cannot be shown";
                EndStream(ERROR_GEN_FAILURE);
                return m_ended;
            }
            // A stream that states no rate keeps the one known before.
            m_format = Format{layout.width, layout.height, rate ? rate : m_format.framesPerSecond};
        }
        // The wake-up was for a new layout, or an earlier pass already took the frame that caused
        // it.
        if (!newest) continue;
        // No format has been taken up yet, so the bytes cannot be interpreted and the buffer goes
        // straight back.
        if (m_prepared.pixelFormat == 0) {
            PipeWireConnection::Lock lock(*m_connection);
            pw_stream_queue_buffer(m_stream, newest);
            continue;
        }
        const spa_buffer* sb = newest->buffer;
        // A stride the buffer states other than the one prepared for: prepared again.
        if (sb->n_datas > 0 && sb->datas[0].chunk &&
            !FrameConverter::IsCompressed(m_prepared.pixelFormat)) {
            const std::int32_t stride = sb->datas[0].chunk->stride;
            // A row may be padded: 1280 pixels of YUY2 need 2560 bytes but may be sent 2816 apart.
            // The new stride is remembered, so frames with the same one do not prepare the
            // converter again.
            if (stride > 0 && std::uint32_t(stride) != m_prepared.bytesPerLine) {
                m_prepared.bytesPerLine = std::uint32_t(stride);
                if (!m_converter.Prepare(m_prepared)) {
                    // A stride that the converter refuses is dropped and the layout without a
                    // stride, which was accepted before, is prepared again.
                    m_prepared.bytesPerLine = 0;
                    m_converter.Prepare(m_prepared);
                }
            }
        }
        std::size_t size = 0;
        const std::uint8_t* bytes = Contiguous(sb, size);
        const bool corrupted = sb->n_datas > 0 && sb->datas[0].chunk &&
                               (sb->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
        // With m_ownEncoding set, the frame is only checked here and the conversion is left to
        // whoever calls ConvertTo on its source.
        const bool convertHere = !m_ownEncoding;
        // Four bytes a pixel without padding, so 1920 pixels make rows of 7680 bytes.
        const std::size_t stride = std::size_t(m_prepared.width) * 4;
        if (convertHere) m_bgra.resize(stride * m_prepared.height);
        // A buffer without readable bytes, or one its sender marked as corrupted, keeps this
        // status and is dropped and counted with the short frames.
        ConvertStatus status = ConvertStatus::TooShort;
        if (bytes && !corrupted)
            status = convertHere ? m_converter.Convert(bytes, size, m_bgra.data(), stride)
                                 : m_converter.Check(bytes, size);
        const bool good = status == ConvertStatus::Ok;
        if (status == ConvertStatus::TooShort) Say(kShort, "a frame shorter than its format needs");
        if (status == ConvertStatus::Corrupt) Say(kCorrupt, "a frame that does not decode");
        // m_source points at the camera's own bytes, so the buffer is held until the next call.
        // Converted pixels are in m_bgra, and their buffer can go back at once.
        if (good && !convertHere) {
            m_held = newest;
            m_source.Set(m_converter, bytes, size);
        } else {
            PipeWireConnection::Lock lock(*m_connection);
            pw_stream_queue_buffer(m_stream, newest);
        }
        if (!good) {
            // A bad frame does not end the call; the loop waits for another until the deadline.
            ++m_damaged;
            continue;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Exactly one of data and source is set, which tells the caller how to get the pixels.
        frame.data = convertHere ? m_bgra.data() : nullptr;
        frame.source = convertHere ? nullptr : &m_source;
        frame.width = m_prepared.width;
        frame.height = m_prepared.height;
        frame.stride = std::uint32_t(stride);
        // Counts the frames handed out since Start, so a dropped frame leaves no gap in the
        // numbers.
        frame.sequence = m_sequence++;
        // The time at which the frame was ready here, on the monotonic clock, not the time at
        // which it was captured.
        frame.timestampNs = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
        return S_OK;
    }
}

}  // namespace platform::camera
