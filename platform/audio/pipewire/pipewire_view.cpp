/*
 * Keeps a live picture of the PipeWire daemon's sinks, playback streams, devices and links, and
 * fills a THostSide from it. PipeWireView owns a Client, which holds the loaded library, loop and
 * context across reconnects, and a Connection, which holds what one daemon told and is replaced
 * when that daemon is lost. The Connection binds objects as the registry announces them, asks
 * nodes for format and volumes, and follows its requests with a sync; the answer to the latest
 * sync marks the picture settled. Events arrive while dispatch turns the loop, and fill reports
 * only a settled picture.
 */
#include "pipewire_view.h"

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qelt::audio::pipewire {

namespace {

// How long a one-shot reading waits for the daemon to tell what it was asked.
constexpr int kSettleMs = 1000;

// The library, loaded the first time a daemon listens. Linked, its relocations alone would cost
// every run of the program, PipeWire or not, a third of the instructions of a whole reading
// (bench/RESULTS.md); and a machine without it still reads its device.
struct Library {
    // decltype takes each signature from the header without referring to the function, so nothing
    // here has to be linked. Calls made directly elsewhere, such as pw_loop_iterate or
    // pw_core_sync, are inline methods or macros of the headers and need no entry. A further
    // exported function needs a member here and a Bind in Pw().
    decltype(&::pw_init) init;
    decltype(&::pw_deinit) deinit;
    decltype(&::pw_log_set_level) setLogLevel;
    decltype(&::pw_loop_new) loopNew;
    decltype(&::pw_loop_destroy) loopDestroy;
    decltype(&::pw_context_new) contextNew;
    decltype(&::pw_context_destroy) contextDestroy;
    decltype(&::pw_context_load_module) loadModule;
    decltype(&::pw_context_connect) connect;
    decltype(&::pw_core_disconnect) disconnect;
    decltype(&::pw_proxy_destroy) proxyDestroy;
    decltype(&::pw_proxy_add_object_listener) addObjectListener;
    decltype(&::pw_properties_new) propertiesNew;
};

template <class F> bool Bind(void *library, const char *name, F &function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// Null when the library cannot be loaded; loaded once and kept for the process.
const Library *Pw()
{
    // The initialiser runs once and its result is kept, failure included: a library that was
    // missing the first time is not looked for again in this process.
    static const Library *const library = []() -> const Library * {
        // RTLD_NOW makes unresolved symbols fail here, where it can be handled, and not at some
        // later call.
        void *handle = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return nullptr;
        static Library l;
        // All or nothing: if one function is missing the library counts as absent, so callers
        // holding a Library need not test its members.
        if (Bind(handle, "pw_init", l.init) && Bind(handle, "pw_deinit", l.deinit) &&
            Bind(handle, "pw_log_set_level", l.setLogLevel) && Bind(handle, "pw_loop_new", l.loopNew) &&
            Bind(handle, "pw_loop_destroy", l.loopDestroy) && Bind(handle, "pw_context_new", l.contextNew) &&
            Bind(handle, "pw_context_destroy", l.contextDestroy) &&
            Bind(handle, "pw_context_load_module", l.loadModule) && Bind(handle, "pw_context_connect", l.connect) &&
            Bind(handle, "pw_core_disconnect", l.disconnect) && Bind(handle, "pw_proxy_destroy", l.proxyDestroy) &&
            Bind(handle, "pw_proxy_add_object_listener", l.addObjectListener) &&
            Bind(handle, "pw_properties_new", l.propertiesNew))
            return &l;
        dlclose(handle);
        return nullptr;
    }();
    return library;
}

// pw_init and pw_deinit for as long as any client lives.
int initialised = 0;

// Whether the socket a client connects to is there: the remote's name (PIPEWIRE_REMOTE, else
// "pipewire-0") in the runtime folder (PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR), or the remote
// itself when it is a path.
bool DaemonSocket()
{
    const char *remote = std::getenv("PIPEWIRE_REMOTE");
    // A variable that is set but empty counts as unset, so path is never empty when its first
    // character is read.
    std::string path = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
    if (path[0] != '/') {
        const char *dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (dir == nullptr || *dir == '\0')
            dir = std::getenv("XDG_RUNTIME_DIR");
        if (dir == nullptr || *dir == '\0')
            return false;
        // With the runtime folder "/run/user/1000" and the default name this gives
        // "/run/user/1000/pipewire-0".
        path = std::string(dir) + "/" + path;
    }
    struct stat info;
    // A socket left behind by a dead daemon passes too; the connect that follows then finds out.
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// What a sound server's volume controls hold, and which part the server applies itself.
struct Volumes {
    // Whether the daemon sent any volume; without it the values below are only defaults.
    bool have = false;
    float volume = 1.0f;
    bool mute = false, softMute = false, haveSoftMute = false;
    // One factor for each channel; soft is the share the server applies to the samples itself.
    std::vector<float> channel, soft;
};

// A bound sink, stream or device and what the daemon has said of it. Its address is handed to the
// library as the listener's data, and the hook inside it is linked into the proxy's list, so an
// Object must not move or be freed while it listens. That is why objects_ holds unique_ptrs.
struct Object {
    enum Kind { Sink, Stream, Device } kind = Sink;
    std::uint32_t id = 0;
    // The way back for the library's callbacks, which receive only the Object.
    Connection *connection = nullptr;
    pw_proxy *proxy = nullptr;
    spa_hook listener{};
    std::map<std::string, std::string> props;
    pw_node_state state = PW_NODE_STATE_SUSPENDED;
    std::map<std::uint32_t, std::uint32_t> paramFlags; // as the last info said them
    std::map<std::uint32_t, int> paramSeq;             // the enumeration each id's values come from
    // Cleared as soon as a change of format is announced, set again by the first reply that can be
    // read.
    bool haveFormat = false;
    TSampleFormat format;
    Volumes volumes;

    // A missing property and an empty one look the same to callers, who take either as not said.
    std::string prop(const char *key) const
    {
        const auto at = props.find(key);
        return at == props.end() ? std::string() : at->second;
    }
};

// The IDs of the nodes at both ends, under which they are found in objects_.
struct Link {
    std::uint32_t output, input;
};

// Counts the bits of the sample, not of its container: the S24_32 formats give 24. A format not
// listed gives 0, which ReadFormat turns into kind Unknown.
unsigned BitsOf(std::uint32_t format, bool &isFloat)
{
    isFloat = false;
    switch (format) {
    case SPA_AUDIO_FORMAT_S8: case SPA_AUDIO_FORMAT_U8: case SPA_AUDIO_FORMAT_S8P: case SPA_AUDIO_FORMAT_U8P:
        return 8;
    case SPA_AUDIO_FORMAT_S16_LE: case SPA_AUDIO_FORMAT_S16_BE: case SPA_AUDIO_FORMAT_U16_LE:
    case SPA_AUDIO_FORMAT_U16_BE: case SPA_AUDIO_FORMAT_S16P:
        return 16;
    case SPA_AUDIO_FORMAT_S20_LE: case SPA_AUDIO_FORMAT_S20_BE: case SPA_AUDIO_FORMAT_U20_LE:
    case SPA_AUDIO_FORMAT_U20_BE:
        return 20;
    case SPA_AUDIO_FORMAT_S24_LE: case SPA_AUDIO_FORMAT_S24_BE: case SPA_AUDIO_FORMAT_U24_LE:
    case SPA_AUDIO_FORMAT_U24_BE: case SPA_AUDIO_FORMAT_S24P: case SPA_AUDIO_FORMAT_S24_32_LE:
    case SPA_AUDIO_FORMAT_S24_32_BE: case SPA_AUDIO_FORMAT_U24_32_LE: case SPA_AUDIO_FORMAT_U24_32_BE:
    case SPA_AUDIO_FORMAT_S24_32P:
        return 24;
    case SPA_AUDIO_FORMAT_S32_LE: case SPA_AUDIO_FORMAT_S32_BE: case SPA_AUDIO_FORMAT_U32_LE:
    case SPA_AUDIO_FORMAT_U32_BE: case SPA_AUDIO_FORMAT_S32P:
        return 32;
    case SPA_AUDIO_FORMAT_F32_LE: case SPA_AUDIO_FORMAT_F32_BE: case SPA_AUDIO_FORMAT_F32P:
        isFloat = true;
        return 32;
    case SPA_AUDIO_FORMAT_F64_LE: case SPA_AUDIO_FORMAT_F64_BE: case SPA_AUDIO_FORMAT_F64P:
        isFloat = true;
        return 64;
    default:
        return 0;
    }
}

bool ReadFormat(const spa_pod *param, TSampleFormat &format)
{
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_audio)
        return false;
    // From here on format is overwritten, so after a false result its content must not be used;
    // haveFormat guards that.
    format = {};
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_dsd) {
        spa_audio_info_dsd dsd{};
        if (spa_format_audio_dsd_parse(param, &dsd) < 0)
            return false;
        format.name = "DSD";
        format.kind = TSampleFormat::Dsd;
        format.bits = 1;
        // The rate counts bytes, eight one-bit samples, a second and channel.
        const unsigned long long bitRate = 8ull * dsd.rate;
        // At 352800 bytes a second: 8 * 352800 = 2822400, and 2822400 / 44100 = 64. Other rates
        // that do not divide evenly give 0.
        format.dsdMultiple = bitRate % 44100 == 0 ? unsigned(bitRate / 44100) : 0;
        format.channels = dsd.channels;
        return true;
    }
    if (mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return false;
    spa_audio_info_raw raw{};
    if (spa_format_audio_raw_parse(param, &raw) < 0)
        return false;
    // The lookup gives null for a format it does not know, which must not be assigned to a
    // std::string.
    const char *name = spa_debug_type_find_short_name(spa_type_audio_format, raw.format);
    format.name = name != nullptr ? name : "";
    bool isFloat = false;
    format.bits = BitsOf(raw.format, isFloat);
    format.kind = format.bits == 0 ? TSampleFormat::Unknown : isFloat ? TSampleFormat::Float : TSampleFormat::Integer;
    format.rateHz = raw.rate;
    format.channels = raw.channels;
    return true;
}

std::vector<float> Floats(const spa_pod *pod)
{
    float values[SPA_AUDIO_MAX_CHANNELS];
    // n is the number of values copied, at most the array's size; channels beyond it are left out.
    const std::uint32_t n = spa_pod_copy_array(pod, SPA_TYPE_Float, values, SPA_AUDIO_MAX_CHANNELS);
    return std::vector<float>(values, values + n);
}

bool ReadVolumes(const spa_pod *param, Volumes &volumes)
{
    if (!spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Props))
        return false;
    // Read into a fresh object and copied only if it holds a volume, so that a Props message
    // without one does not wipe the volumes already known.
    Volumes read;
    const auto *object = reinterpret_cast<const spa_pod_object *>(param);
    const spa_pod_prop *prop;
    SPA_POD_OBJECT_FOREACH(object, prop)
    {
        bool flag = false;
        switch (prop->key) {
        // The "|| read.have" keeps what channelVolumes may already have set if this value cannot
        // be read; the properties can come in either order.
        case SPA_PROP_volume: read.have = spa_pod_get_float(&prop->value, &read.volume) == 0 || read.have; break;
        case SPA_PROP_mute:
            if (spa_pod_get_bool(&prop->value, &flag) == 0)
                read.mute = flag;
            break;
        case SPA_PROP_softMute:
            // haveSoftMute tells a soft mute that is off from one never sent; GainOf falls back to
            // the plain mute in the second case.
            if (spa_pod_get_bool(&prop->value, &flag) == 0) {
                read.softMute = flag;
                read.haveSoftMute = true;
            }
            break;
        case SPA_PROP_channelVolumes: read.channel = Floats(&prop->value); read.have = true; break;
        case SPA_PROP_softVolumes: read.soft = Floats(&prop->value); break;
        default: break;
        }
    }
    if (!read.have)
        return false;
    volumes = read;
    return true;
}

// The gain a node applies, of the channel that differs most from unity. An ALSA sink under a
// session manager has its hardware's part taken out: the soft volumes are what is applied to
// the samples; any other node applies its channel volumes.
double GainOf(const Volumes &v, bool softPart, bool &muted)
{
    // Without soft volumes even a sink falls back to its channel volumes.
    const std::vector<float> &channels = softPart && !v.soft.empty() ? v.soft : v.channel;
    muted = softPart && v.haveSoftMute ? v.softMute : v.mute;
    // The answer when there are no channel volumes.
    double gain = v.volume;
    // With a volume of 1.0 and channels 0.5 and 0.9 the distances from unity are 0.5 and 0.1, so
    // the gain is 0.5. Of equal distances the first is kept.
    double furthest = 0;
    for (float c : channels)
        if (std::fabs(double(c) * v.volume - 1.0) > furthest) {
            furthest = std::fabs(double(c) * v.volume - 1.0);
            gain = double(c) * v.volume;
        }
    return gain;
}

} // namespace

// The library's side that outlives a connection: its loop and a context, made once, so that
// trying again to connect costs only the connect.
class Client {
public:
    // Failure is not thrown: a missing library, loop or protocol module leaves context null, and a
    // Connection made from such a Client never comes up.
    Client() : pw(Pw())
    {
        if (pw == nullptr)
            return;
        // The count is a plain int, so clients must be made and destroyed on one thread.
        if (initialised++ == 0) {
            pw->init(nullptr, nullptr);
            // A program that only looks prints none of the library's warnings (a client without a
            // configuration file is warned that it loaded no modules), unless the user asked.
            if (std::getenv("PIPEWIRE_DEBUG") == nullptr)
                pw->setLogLevel(SPA_LOG_LEVEL_NONE);
        }
        loop = pw->loopNew(nullptr);
        if (loop == nullptr)
            return;
        // No configuration file: the native protocol is the one module a client that only looks
        // needs, and loading the default set, or D-Bus support, costs more than the rest of the
        // reading.
        context = pw->contextNew(loop, pw->propertiesNew(PW_KEY_CONFIG_NAME, "null", "support.dbus", "false", nullptr), 0);
        if (context != nullptr &&
            pw->loadModule(context, "libpipewire-module-protocol-native", nullptr, nullptr) == nullptr) {
            // Without the protocol the context could not reach a daemon. Nulling it makes each
            // later Connection give up at once, and keeps the destructor from destroying it twice.
            pw->contextDestroy(context);
            context = nullptr;
        }
    }
    ~Client()
    {
        // Taken down in reverse: the context runs on the loop and goes before it, and pw_deinit
        // comes after both, with the last client.
        if (pw == nullptr)
            return;
        if (context != nullptr)
            pw->contextDestroy(context);
        if (loop != nullptr)
            pw->loopDestroy(loop);
        if (--initialised == 0)
            pw->deinit();
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    const Library *const pw;
    pw_loop *loop = nullptr;
    pw_context *context = nullptr;
};

// One session with a daemon and all that it told. The loop and context are borrowed from the
// Client, which must outlive it. The library's listeners hold this object's address, hence no
// copying. Once lost it stays lost; PipeWireView makes a new one.
class Connection {
public:
    explicit Connection(Client &client) : pw_(client.pw), loop_(client.loop), context_(client.context)
    {
        if (context_ == nullptr)
            return;
        // Null when nobody accepts the connection; up() then stays false and the other members are
        // never used.
        core_ = pw_->connect(context_, nullptr, 0);
        if (core_ == nullptr)
            return;
        // The library keeps a pointer to the table instead of copying it, so it has to outlive
        // every listener; static does that. It can be shared, as the connection comes in through
        // data.
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            // Only the answer to the latest sync settles the view. If a second request goes out
            // before the first is answered, the first answer carries the older number and is
            // passed over.
            e.done = [](void *data, std::uint32_t id, int seq) {
                auto *self = static_cast<Connection *>(data);
                if (id == PW_ID_CORE && seq == self->sync_)
                    self->settled_ = true;
            };
            // Only sets a flag, since the loop is still running on this connection; PipeWireView
            // destroys it after dispatch has returned false. Errors on other objects, or with
            // other codes, do not end the connection.
            e.error = [](void *data, std::uint32_t id, int, int res, const char *) {
                // The daemon went away (or refused this client): nothing it said holds now.
                if (id == PW_ID_CORE && (res == -EPIPE || res == -ECONNRESET || res == -EACCES))
                    static_cast<Connection *>(data)->lost_ = true;
            };
            return e;
        }();
        pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
        // Asking for the registry makes the daemon announce the objects it already has, and later
        // ones as they appear.
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void *data, std::uint32_t id, std::uint32_t, const char *type, std::uint32_t,
                          const spa_dict *props) { static_cast<Connection *>(data)->added(id, type, props); };
            e.global_remove = [](void *data, std::uint32_t id) { static_cast<Connection *>(data)->removed(id); };
            return e;
        }();
        pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
        // Sent after the registry request, so its answer comes after the existing objects have
        // been announced. Those that added() binds ask for a new sync, which pushes settling back
        // until they have told their part too.
        requestSync();
    }

    ~Connection()
    {
        // The proxies belong to the core, so they go first, then the registry, then the core.
        // Hooks are removed before what they listen to, so that nothing calls into a
        // half-destroyed connection.
        for (auto &[id, object] : objects_)
            destroy(*object);
        objects_.clear();
        if (registry_ != nullptr) {
            spa_hook_remove(&registryListener_);
            pw_->proxyDestroy(reinterpret_cast<pw_proxy *>(registry_));
        }
        if (core_ != nullptr) {
            spa_hook_remove(&coreListener_);
            pw_->disconnect(core_);
        }
    }

    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool up() const { return core_ != nullptr && !lost_; }
    bool settled() const { return settled_; }
    int fd() const { return pw_loop_get_fd(loop_); }

    // Handles what has come; with untilSettled, waits for more until the view is settled, at most
    // kSettleMs. Requests made while handling are sent on the next turn of the loop.
    bool dispatch(bool untilSettled)
    {
        // Fixed before the loop, so a steady trickle of events cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
        // pw_loop_iterate may only be called between enter and leave, by the thread that entered.
        pw_loop_enter(loop_);
        // The timeout of 0 handles what is there without waiting; poll does the waiting. The first
        // turn is made in any case, and it is the only one when untilSettled is false.
        while (pw_loop_iterate(loop_, 0) >= 0 && up() && untilSettled && !settled_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p = {fd(), POLLIN, 0};
            // Running out of time or a failed poll ends the wait but not the connection: it stays
            // up unsettled, and a later dispatch can still complete it.
            if (left <= 0 || poll(&p, 1, int(left)) <= 0)
                break;
        }
        pw_loop_leave(loop_);
        return up();
    }

    void fill(const UsbUnit &unit, int unitsAlsaCard, THostSide &host) const
    {
        // Added even when no sink is the unit, to tell that PipeWire was asked and had no match.
        host.sources.push_back("pipewire");
        const Object *sink = nullptr;
        for (const auto &[id, object] : objects_) {
            if (object->kind != Object::Sink || !isUnit(*object, unit, unitsAlsaCard))
                continue;
            // Of several sinks of one device (profiles), the one that plays.
            if (sink == nullptr || (object->state == PW_NODE_STATE_RUNNING && sink->state != PW_NODE_STATE_RUNNING))
                sink = object.get();
        }
        if (sink == nullptr)
            return;
        host.matched = true;
        TSink &s = host.sink;
        s.kind = TSink::Server;
        s.server = "PipeWire";
        s.name = sink->prop(PW_KEY_NODE_NAME);
        s.format = sink->haveFormat ? sink->format : TSampleFormat{};
        // Only ALSA sinks can leave part of the volume to the hardware, so only they are asked for
        // the soft part. The call also sets s.muted.
        s.volume = GainOf(sink->volumes, sink->prop(PW_KEY_FACTORY_NAME) == "api.alsa.pcm.sink", s.muted);
        // Between the streams and the sink every sample travels as 32-bit float.
        s.precisionBits = 24;
        // A stream has a link for each channel; in the order the streams came.
        std::set<std::uint32_t> streams;
        // The set folds the links of one stream together: a stereo stream with two links into the
        // sink counts once.
        for (const auto &[id, link] : links_)
            if (link.input == sink->id)
                streams.insert(link.output);
        for (const std::uint32_t output : streams) {
            // A link may come from a node that was not kept, such as a filter, or from a paused
            // stream; neither is playing an application's sound into the sink now.
            const auto at = objects_.find(output);
            if (at == objects_.end() || at->second->kind != Object::Stream || at->second->state != PW_NODE_STATE_RUNNING)
                continue;
            const Object &stream = *at->second;
            TAppStream app;
            app.application = stream.prop(PW_KEY_APP_NAME);
            if (app.application.empty())
                app.application = stream.prop(PW_KEY_NODE_NAME);
            app.format = stream.haveFormat ? stream.format : TSampleFormat{};
            app.volume = GainOf(stream.volumes, false, app.muted);
            host.streams.push_back(app);
        }
    }

private:
    void requestSync()
    {
        // The call returns the number that the answer will carry. settled_ falls with every
        // request, so it is true only when nothing is outstanding.
        sync_ = pw_core_sync(core_, PW_ID_CORE, sync_);
        settled_ = false;
    }

    bool isUnit(const Object &sink, const UsbUnit &unit, int unitsAlsaCard) const
    {
        // The USB facts may be on the node or on the device it belongs to.
        const Object *device = nullptr;
        // The property holds the device's registry ID as text, the same number objects_ is keyed
        // by. The kind is checked as well, so that another object under that number is not taken
        // for the device.
        if (const std::string deviceId = sink.prop(PW_KEY_DEVICE_ID); !deviceId.empty()) {
            unsigned id = 0;
            const auto at = LeadingNumber(deviceId, id) ? objects_.find(id) : objects_.end();
            if (at != objects_.end() && at->second->kind == Object::Device)
                device = at->second.get();
        }
        // The node's own value wins; the device only fills in what the node leaves out.
        const auto fact = [&](const char *key) {
            const std::string own = sink.prop(key);
            return own.empty() && device != nullptr ? device->prop(key) : own;
        };
        if (fact(PW_KEY_DEVICE_BUS) != "usb")
            return false;
        UsbIdentity identity;
        identity.vendorId = UsbIdOf(fact(PW_KEY_DEVICE_VENDOR_ID));
        identity.productId = UsbIdOf(fact(PW_KEY_DEVICE_PRODUCT_ID));
        identity.sysfsPath = fact(PW_KEY_DEVICE_SYSFS_PATH);
        identity.busPath = fact(PW_KEY_DEVICE_BUS_PATH);
        // Without a readable card number alsaCard stays -1, and IsUnit goes on to the paths.
        unsigned card = 0;
        if (LeadingNumber(fact("api.alsa.card"), card))
            identity.alsaCard = int(card);
        return IsUnit(identity, unit, unitsAlsaCard);
    }

    void added(std::uint32_t id, const char *type, const spa_dict *props)
    {
        if (props == nullptr)
            return;
        // Links are not bound: the announcement already names both nodes, so there is nothing more
        // to ask or wait for. One with an unreadable end is left out.
        if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            unsigned output = 0, input = 0;
            const char *out = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
            const char *in = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
            if (out != nullptr && in != nullptr && LeadingNumber(out, output) && LeadingNumber(in, input))
                links_[id] = {output, input};
            return;
        }
        const char *mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass == nullptr)
            return;
        Object::Kind kind;
        std::uint32_t version;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && std::strcmp(mediaClass, "Audio/Sink") == 0) {
            kind = Object::Sink;
            version = PW_VERSION_NODE;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && std::strcmp(mediaClass, "Stream/Output/Audio") == 0) {
            kind = Object::Stream;
            version = PW_VERSION_NODE;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0 && std::strcmp(mediaClass, "Audio/Device") == 0) {
            kind = Object::Device;
            version = PW_VERSION_DEVICE;
        } else {
            return;
        }
        auto object = std::make_unique<Object>();
        object->kind = kind;
        object->id = id;
        object->connection = this;
        // Binding makes the daemon send the object's info now and again after each change.
        object->proxy = static_cast<pw_proxy *>(pw_registry_bind(registry_, id, type, version, 0));
        if (object->proxy == nullptr)
            return;
        if (kind == Object::Device) {
            static const pw_device_events deviceEvents = [] {
                pw_device_events e{};
                e.version = PW_VERSION_DEVICE_EVENTS;
                e.info = [](void *data, const pw_device_info *info) {
                    auto *o = static_cast<Object *>(data);
                    // The properties are only meaningful when the mask says that they are part of
                    // this event.
                    if (info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS)
                        o->connection->setProps(*o, info->props);
                };
                return e;
            }();
            pw_->addObjectListener(object->proxy, &object->listener, &deviceEvents, object.get());
        } else {
            static const pw_node_events nodeEvents = [] {
                pw_node_events e{};
                e.version = PW_VERSION_NODE_EVENTS;
                e.info = [](void *data, const pw_node_info *info) {
                    auto *o = static_cast<Object *>(data);
                    o->connection->nodeInfo(*o, *info);
                };
                e.param = [](void *data, int seq, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod *param) {
                    auto *o = static_cast<Object *>(data);
                    o->connection->nodeParam(*o, seq, id, param);
                };
                return e;
            }();
            pw_->addObjectListener(object->proxy, &object->listener, &nodeEvents, object.get());
        }
        // Moving the unique_ptr leaves the Object where it is, so the address given to the
        // listener stays good.
        objects_[id] = std::move(object);
        // Follows the bind on the same connection, so the object's first info comes before the
        // answer.
        requestSync();
    }

    void removed(std::uint32_t id)
    {
        // The ID may be that of a link, an object or something never kept; erasing an unknown key
        // does nothing.
        links_.erase(id);
        const auto at = objects_.find(id);
        if (at == objects_.end())
            return;
        destroy(*at->second);
        objects_.erase(at);
    }

    void destroy(Object &object)
    {
        if (object.proxy == nullptr)
            return;
        // The hook goes first, while the proxy whose list it hangs in still exists. Nulling the
        // proxy afterwards makes a second call harmless.
        spa_hook_remove(&object.listener);
        pw_->proxyDestroy(object.proxy);
        object.proxy = nullptr;
    }

    void setProps(Object &object, const spa_dict *props)
    {
        // The daemon sends the full set, not the differences, so keys that are gone have to
        // disappear here too.
        object.props.clear();
        const spa_dict_item *item;
        if (props != nullptr)
            spa_dict_for_each(item, props) object.props[item->key] = item->value != nullptr ? item->value : "";
    }

    // An info event may cover only part of the node, and the mask tells which fields count. For
    // format and volumes it brings no values, only word that they changed, so they are asked for
    // and arrive in nodeParam.
    void nodeInfo(Object &object, const pw_node_info &info)
    {
        if (info.change_mask & PW_NODE_CHANGE_MASK_PROPS)
            setProps(object, info.props);
        if (info.change_mask & PW_NODE_CHANGE_MASK_STATE)
            object.state = info.state;
        if (!(info.change_mask & PW_NODE_CHANGE_MASK_PARAMS))
            return;
        for (std::uint32_t i = 0; i < info.n_params; ++i) {
            const spa_param_info &param = info.params[i];
            if (param.id != SPA_PARAM_Format && param.id != SPA_PARAM_Props)
                continue;
            const auto known = object.paramFlags.find(param.id);
            // The serial bit flips on every change of the values.
            if (known != object.paramFlags.end() && known->second == param.flags)
                continue;
            // Remembered before the check for readability, so an unreadable parameter is not gone
            // through again until its flags change.
            object.paramFlags[param.id] = param.flags;
            // The old format is dropped at once, even if the new one cannot be read: a node that
            // gave up its format must not go on showing it. Volumes are kept until new ones
            // arrive.
            if (param.id == SPA_PARAM_Format)
                object.haveFormat = false;
            if (!(param.flags & SPA_PARAM_INFO_READ))
                continue;
            // The replies carry the sequence number the call returns.
            object.paramSeq[param.id] =
                pw_node_enum_params(reinterpret_cast<pw_node *>(object.proxy), 0, param.id, 0, UINT32_MAX, nullptr);
            // Sent after the enumeration, so the values arrive before the answer and the view does
            // not settle without them.
            requestSync();
        }
    }

    void nodeParam(Object &object, int seq, std::uint32_t id, const spa_pod *param)
    {
        // Holds the number of the latest enumeration for this parameter. If the volume changes
        // twice in quick succession, the replies to the first request no longer match and are
        // dropped.
        const auto expected = object.paramSeq.find(id);
        // A reply to an enumeration that a later one replaced says nothing now.
        if (expected == object.paramSeq.end() || expected->second != seq || param == nullptr)
            return;
        // Only the first readable format of an enumeration is taken; volumes are overwritten by
        // each reply that has some.
        if (id == SPA_PARAM_Format && !object.haveFormat)
            object.haveFormat = ReadFormat(param, object.format);
        else if (id == SPA_PARAM_Props)
            ReadVolumes(param, object.volumes);
    }

    const Library *pw_;
    pw_loop *loop_;
    pw_context *context_;
    pw_core *core_ = nullptr;
    pw_registry *registry_ = nullptr;
    spa_hook coreListener_{}, registryListener_{};
    int sync_ = 0;
    bool settled_ = false;
    bool lost_ = false;
    // Keyed by registry ID, as is links_, so that links and device properties can be followed by
    // number.
    std::map<std::uint32_t, std::unique_ptr<Object>> objects_;
    std::map<std::uint32_t, Link> links_;
};

// Defined here, where Client and Connection are complete types, as their unique_ptrs need for
// deleting them.
PipeWireView::PipeWireView() = default;

PipeWireView::~PipeWireView()
{
    // The connection goes first, as it still uses the client's loop, context and library while it
    // is taken down.
    connection_.reset();
    client_.reset();
}

bool PipeWireView::connect()
{
    if (connected())
        return true;
    // What is left here is a lost connection at most; its proxies must be gone before a new one is
    // made on the same context.
    connection_.reset();
    // Where no daemon listens the library is not even started: a machine without PipeWire pays
    // nothing for it.
    if (!DaemonSocket())
        return false;
    // Kept even when the connect fails, so the library, loop and context are set up only once.
    if (client_ == nullptr)
        client_ = std::make_unique<Client>();
    // Not up when the client has no context or the daemon refused; it is then dropped, and the
    // next call tries again.
    connection_ = std::make_unique<Connection>(*client_);
    if (!connection_->up())
        connection_.reset();
    return connected();
}

bool PipeWireView::connected() const
{
    return connection_ != nullptr && connection_->up();
}

bool PipeWireView::dispatch()
{
    // The connection is destroyed here, after its loop has been left, never from within one of its
    // own callbacks.
    if (connection_ != nullptr && !connection_->dispatch(false))
        connection_.reset();
    return connected();
}

bool PipeWireView::settle()
{
    if (connection_ != nullptr && !connection_->dispatch(true))
        connection_.reset();
    // Can be false with the connection still up, when the daemon did not answer in time.
    return settled();
}

bool PipeWireView::settled() const
{
    return connected() && connection_->settled();
}

int PipeWireView::fd() const
{
    // This is the loop's descriptor; the loop belongs to the client, so it stays the same across
    // reconnects.
    return connected() ? connection_->fd() : -1;
}

void PipeWireView::fill(const UsbUnit &unit, int unitsAlsaCard, THostSide &host) const
{
    // Until the view is settled host is left untouched, the list of sources included, so a
    // half-told picture is not taken for the whole.
    if (settled())
        connection_->fill(unit, unitsAlsaCard, host);
}

} // namespace qelt::audio::pipewire
