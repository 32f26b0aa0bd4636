/*
 * Finds the active Windows render endpoint that belongs to one attached unit and records its name
 * and shared-mode format in the host's side of the path. ReadWindowsAudio drives it: it lists the
 * endpoints, turns the hardware ID fragment into a device instance ID, then takes the first
 * endpoint that matches. The two sides meet in the device tree, since each endpoint carries the
 * instance IDs from its audio adapter up towards the root. Nothing is kept between calls, so every
 * call reads the system afresh.
 */
#include "windows_audio.h"

#include "WireLayouts.h"

#include <initguid.h>

#include <audioclient.h>
#include <cfgmgr32.h>
#include <devicetopology.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <setupapi.h>

#include <cstring>

namespace qelt::audio::windows {

namespace {

// A COM interface pointer released when it goes.
template <class T> class Com {
public:
    Com() = default;
    ~Com()
    {
        if (p_ != nullptr)
            p_->Release();
    }
    // A copy would release the same reference twice.
    Com(const Com &) = delete;
    Com &operator=(const Com &) = delete;
    // For out-parameters. It doesn't release a pointer already held, so use it once, on an empty
    // holder.
    T **put() { return &p_; }
    void **putVoid() { return reinterpret_cast<void **>(&p_); }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

// Owns what GetValue allocates, such as the string or blob, and frees it at the end of the scope.
// Anything taken from value must be copied out before then, as Utf8 and FormatOf do.
class PropVariant {
public:
    PropVariant() { PropVariantInit(&value); }
    ~PropVariant() { PropVariantClear(&value); }
    PropVariant(const PropVariant &) = delete;
    PropVariant &operator=(const PropVariant &) = delete;
    PROPVARIANT value;
};

std::string Utf8(const wchar_t *text)
{
    if (text == nullptr)
        return {};
    // With -1 as the length, the count includes the terminating null. So 0 is a failure and 1 an
    // empty string, while "DAC" gives 4 and is cut back to 3 characters below.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(std::size_t(n - 1));
    return out;
}

// Device instance IDs are not case-sensitive, so the same node may be spelled differently by
// different calls.
bool SameInstance(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(),
                                                  int(b.size())) == CSTR_EQUAL;
}

// The device instances from a device node up to the root.
std::vector<std::string> AncestryOf(DEVINST node)
{
    std::vector<std::string> ancestry;
    // A device tree is shallow; the bound only guards against a loop.
    for (int depth = 0; depth < 64; ++depth) {
        char id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDA(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            break;
        ancestry.emplace_back(id);
        DEVINST parent = 0;
        // Failing here is the normal end of the walk: the root has no parent. What was gathered so
        // far is returned, starting with the node itself.
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
            break;
        node = parent;
    }
    return ancestry;
}

// The device node behind a device interface path.
bool NodeOfInterface(const wchar_t *path, DEVINST &node)
{
    // An empty set is enough, because the interface is opened by its path and not enumerated by
    // class.
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    DWORD needed = 0;
    bool found = false;
    if (SetupDiOpenDeviceInterfaceW(set, path, 0, &data)) {
        // This call only asks for the size. It is expected to fail for want of a buffer, so its
        // result is ignored.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        // Never smaller than the fixed structure, so that writing cbSize stays inside the buffer
        // even when needed is still 0.
        std::vector<BYTE> buffer(needed > sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ? needed
                                                                                    : sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
        // The API wants the size of the fixed structure here, not that of the buffer with the
        // path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        found = SetupDiGetDeviceInterfaceDetailW(set, &data, detail, DWORD(buffer.size()), nullptr, &info);
        node = info.DevInst;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The endpoint's audio adapter, through its device topology: the part its connector is connected
// to belongs to the adapter's kernel-streaming filter, whose device ID is an interface path.
// (MinGW's headers call IPart::GetTopologyObject GetTopologyObjects.)
std::vector<std::string> AdapterAncestry(IMMDevice &device)
{
    Com<IDeviceTopology> topology;
    Com<IConnector> connector, other;
    Com<IPart> part;
    Com<IDeviceTopology> adapter;
    LPWSTR id = nullptr;
    // Each step uses the pointer filled by the one before, so the order matters and the first
    // failure ends the chain. The ID is fetched last, which leaves nothing to free on the early
    // return.
    if (FAILED(device.Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr, topology.putVoid())) ||
        FAILED(topology->GetConnector(0, connector.put())) || FAILED(connector->GetConnectedTo(other.put())) ||
        FAILED(other->QueryInterface(__uuidof(IPart), part.putVoid())) ||
        FAILED(part->GetTopologyObjects(adapter.put())) || FAILED(adapter->GetDeviceId(&id)))
        return {};
    DEVINST node = 0;
    const bool found = NodeOfInterface(id, node);
    CoTaskMemFree(id);
    return found ? AncestryOf(node) : std::vector<std::string>{};
}

// The mix format is asked for only when there is no stored blob. A blob that FormatOf can't make
// out is not retried that way.
TSampleFormat SharedFormatOf(IMMDevice &device, IPropertyStore *properties)
{
    // What the audio engine sends the device in shared mode; the mix format where that is not kept.
    PropVariant stored;
    if (properties != nullptr && SUCCEEDED(properties->GetValue(PKEY_AudioEngine_DeviceFormat, &stored.value)) &&
        stored.value.vt == VT_BLOB)
        return FormatOf(reinterpret_cast<const WAVEFORMATEX *>(stored.value.blob.pBlobData), stored.value.blob.cbSize);
    Com<IAudioClient> client;
    WAVEFORMATEX *mix = nullptr;
    if (FAILED(device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.putVoid())) ||
        FAILED(client->GetMixFormat(&mix)) || mix == nullptr)
        return {};
    // The allocation is the header plus its extension, for example 18 + 22 = 40 bytes for an
    // extensible format.
    const TSampleFormat format = FormatOf(mix, sizeof(WAVEFORMATEX) + mix->cbSize);
    CoTaskMemFree(mix);
    return format;
}

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT are the wave format tags 1 and 3 in this frame.
bool IsSubtype(const GUID &guid, WORD tag)
{
    const GUID base = {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    return IsEqualGUID(guid, base);
}

} // namespace

// Takes the first present interface whose path contains hardwareId, and writes instance only on
// success.
bool UnitInstance(const char *hardwareId, std::string &instance)
{
    HDEVINFO set = SetupDiGetClassDevsA(&kTolvaneInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &kTolvaneInterfaceClass, i, &data); ++i) {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
        // Skips an interface whose size could not be read; the loop still moves on to the next
        // index.
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            continue;
        std::vector<BYTE> buffer(needed);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        // The fragment is looked for as the device object looks for it: case-sensitive, anywhere.
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, &info) ||
            std::strstr(detail->DevicePath, hardwareId) == nullptr)
            continue;
        char id[MAX_DEVICE_ID_LEN + 1] = {};
        if (SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr)) {
            instance = id;
            found = true;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Returns as much as could be read: an unknown encoding still yields rate and channels, with name,
// kind and bits left at their defaults.
TSampleFormat FormatOf(const WAVEFORMATEX *format, std::size_t size)
{
    TSampleFormat out;
    // The header must fit before cbSize may be read, hence the order of the tests. A size of 18
    // with a cbSize of 22 is refused, as 40 bytes would be needed.
    if (format == nullptr || size < sizeof(WAVEFORMATEX) || size < sizeof(WAVEFORMATEX) + format->cbSize)
        return out;
    out.rateHz = format->nSamplesPerSec;
    out.channels = format->nChannels;
    WORD tag = format->wFormatTag;
    unsigned bits = format->wBitsPerSample;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (size < sizeof(WAVEFORMATEXTENSIBLE) || format->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
            return out;
        const auto *extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(format);
        // Any other subtype becomes tag 0, which matches neither case below.
        tag = IsSubtype(extensible->SubFormat, WAVE_FORMAT_PCM)          ? WAVE_FORMAT_PCM
              : IsSubtype(extensible->SubFormat, WAVE_FORMAT_IEEE_FLOAT) ? WAVE_FORMAT_IEEE_FLOAT
                                                                         : WORD(0);
        // The container may be wider than the samples: 24 valid bits in 32 are reported as 24.
        // Zero, or more than the container holds, is ignored.
        if (extensible->Samples.wValidBitsPerSample != 0 && extensible->Samples.wValidBitsPerSample <= bits)
            bits = extensible->Samples.wValidBitsPerSample;
    }
    if (tag == WAVE_FORMAT_PCM && bits >= 8 && bits <= 32) {
        out.name = "PCM";
        out.kind = TSampleFormat::Integer;
        out.bits = bits;
    } else if (tag == WAVE_FORMAT_IEEE_FLOAT && (bits == 32 || bits == 64)) {
        out.name = "IEEE float";
        out.kind = TSampleFormat::Float;
        out.bits = bits;
    }
    return out;
}

// False means that the endpoints could not be listed; true with an empty list means that none is
// active.
bool RenderEndpoints(std::vector<Endpoint> &endpoints)
{
    endpoints.clear();
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool listed = false;
    {
        // The inner scope releases these interfaces before CoUninitialize runs below.
        Com<IMMDeviceEnumerator> enumerator;
        Com<IMMDeviceCollection> collection;
        UINT count = 0;
        if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                       enumerator.putVoid())) &&
            SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put())) &&
            SUCCEEDED(collection->GetCount(&count))) {
            listed = true;
            for (UINT i = 0; i < count; ++i) {
                Com<IMMDevice> device;
                if (FAILED(collection->Item(i, device.put())))
                    continue;
                Endpoint endpoint;
                Com<IPropertyStore> properties;
                if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, properties.put()))) {
                    PropVariant name;
                    if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &name.value)) &&
                        name.value.vt == VT_LPWSTR)
                        endpoint.name = Utf8(name.value.pwszVal);
                }
                // Without a property store the name stays empty and the format comes from the
                // audio client.
                endpoint.shared = SharedFormatOf(*device.operator->(), properties ? properties.operator->() : nullptr);
                endpoint.ancestry = AdapterAncestry(*device.operator->());
                endpoints.push_back(std::move(endpoint));
            }
        }
    }
    // COM was started here, or already on this thread in this mode: either way once more to end.
    if (SUCCEEDED(init))
        CoUninitialize();
    return listed;
}

// The unit may be the adapter's own node or any recorded node above it, so the whole ancestry is
// searched. An endpoint whose adapter was not found has an empty ancestry and never matches.
bool IsUnit(const Endpoint &endpoint, const std::string &instance)
{
    for (const std::string &node : endpoint.ancestry)
        if (SameInstance(node, instance))
            return true;
    return false;
}

void ReadWindowsAudio(const char *hardwareId, THostSide &host)
{
    std::vector<Endpoint> endpoints;
    if (!RenderEndpoints(endpoints))
        return;
    // Added before the unit is looked for, so a host that lists "windows" without matched was read
    // but showed no endpoint of the unit.
    host.sources.push_back("windows");
    std::string unit;
    if (!UnitInstance(hardwareId, unit))
        return;
    for (const Endpoint &endpoint : endpoints) {
        if (!IsUnit(endpoint, unit))
            continue;
        host.matched = true;
        // The audio engine mixes every shared-mode stream in 32-bit float.
        host.sink = {TSink::SharedMode, "Windows", endpoint.name, endpoint.shared, 1.0, false, 24};
        return;
    }
}

} // namespace qelt::audio::windows
