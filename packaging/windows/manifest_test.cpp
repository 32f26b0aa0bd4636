// The application manifest of each shipped program (arguments NAME=PATH), read from the file as
// Windows reads it: resource 1 of type RT_MANIFEST, well-formed XML with every setting in the
// namespace Windows looks for it in (a setting in another one is ignored without a word), accepted by
// the system's own activation-context reader, running as the user who starts it on Windows 10 and 11,
// and for the window program alone its dpi awareness.
#include <windows.h>
#include <msxml2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <tuple>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Filled by main before RUN_ALL_TESTS and looked up by name in Manifest::SetUp. A name that
// matches no row of kExpected is ignored.
std::map<std::string, std::string> programs;

// One row gives one run of each Manifest test. The two settings are compared verbatim, so
// "PerMonitorV2, system" must match down to the space after the comma.
struct Expected {
    const char *name;
    // Null where the program must not declare it.
    const char *dpiAwareness;
    const char *dpiAware;
};

// A program is tested only if it has a row here, and each row needs a NAME=PATH argument of the
// same name, else SetUp fails its tests.
const Expected kExpected[] = {
    {"qelt-monitor", "PerMonitorV2, system", "true"},
    // The indicator asks the small icon's size at the dpi: the monitor's manifest.
    {"qelt-tray", "PerMonitorV2, system", "true"},
    {"qelt-status", nullptr, nullptr},
};

// Windows 10, which Windows 11 shares.
const char kWindows10[] = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";
// The same id as kWindows10 in binary form: the XPath test compares the text, the
// activation-context test this one. Change both together.
const GUID kWindows10Guid = {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
// The two namespaces are passed to QueryActCtxSettingsW and must stay equal to those bound to
// s2016 and s2005 in Document::Load, or the two readings test different settings.
const wchar_t kSettings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
const wchar_t kSettings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
// Names the interface that CoCreateInstance puts in doc_; setProperty, which Load needs for the
// XPath prefixes, belongs to IXMLDOMDocument2.
const IID kIXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// UTF-16 to UTF-8; null gives an empty string, as a BSTR may be null when it is empty.
std::string Narrow(const wchar_t *text)
{
    if (text == nullptr)
        return {};
    // With -1 the length counts the terminator: "true" gives 5, and the resize below cuts the
    // string back to 4. A failed call gives 0, which leaves one NUL and so an empty result.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    result.resize(std::strlen(result.c_str()));
    return result;
}

// UTF-8 to UTF-16, sized and trimmed as in Narrow. It reads up to the first NUL, and it does not
// reject malformed bytes: the first test checks those separately.
std::wstring Wide(const std::string &text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), length);
    result.resize(std::wcslen(result.c_str()));
    return result;
}

/** The manifest as an XML document, queried with XPath in the namespaces Windows reads. */
class Document {
public:
    // Still null if Load was not called or found no parser.
    ~Document()
    {
        if (doc_ != nullptr)
            doc_->Release();
    }

    /** Empty when it parsed; otherwise what the parser says is wrong and where. */
    std::string Load(const std::wstring &text)
    {
        // The queries below use doc_ unchecked, so a test must assert that Load returned an empty
        // string before it calls All or One.
        CLSID clsid;
        if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIXMLDOMDocument2,
                                    reinterpret_cast<void **>(&doc_))))
            return "no XML parser";
        // Parsing is complete when loadXML returns, so its result and the queries see the whole
        // document.
        doc_->put_async(VARIANT_FALSE);
        // Only well-formedness is wanted: no validation against a schema, and no external entities
        // fetched.
        doc_->put_validateOnParse(VARIANT_FALSE);
        doc_->put_resolveExternals(VARIANT_FALSE);
        BSTR source = SysAllocString(text.c_str());
        VARIANT_BOOL loaded = VARIANT_FALSE;
        doc_->loadXML(source, &loaded);
        SysFreeString(source);
        if (loaded != VARIANT_TRUE) {
            std::string why = "not well-formed";
            IXMLDOMParseError *error = nullptr;
            if (SUCCEEDED(doc_->get_parseError(&error)) && error != nullptr) {
                BSTR reason = nullptr;
                long line = 0;
                error->get_reason(&reason);
                error->get_line(&line);
                why += " at line " + std::to_string(line) + ": " + Narrow(reason);
                SysFreeString(reason);
                error->Release();
            }
            return why;
        }
        // An unprefixed name in XPath selects only elements in no namespace, so even those under
        // the manifest's default namespace need a prefix. These prefixes exist only for the
        // queries; the manifest may use others.
        VARIANT namespaces;
        VariantInit(&namespaces);
        namespaces.vt = VT_BSTR;
        namespaces.bstrVal = SysAllocString(L"xmlns:v1='urn:schemas-microsoft-com:asm.v1' "
                                            L"xmlns:v3='urn:schemas-microsoft-com:asm.v3' "
                                            L"xmlns:c='urn:schemas-microsoft-com:compatibility.v1' "
                                            L"xmlns:s2005='http://schemas.microsoft.com/SMI/2005/WindowsSettings' "
                                            L"xmlns:s2016='http://schemas.microsoft.com/SMI/2016/WindowsSettings'");
        BSTR property = SysAllocString(L"SelectionNamespaces");
        const HRESULT set = doc_->setProperty(property, namespaces);
        SysFreeString(property);
        // Frees the namespace string too, since the variant holds it as a VT_BSTR.
        VariantClear(&namespaces);
        return SUCCEEDED(set) ? std::string() : "no namespaces for XPath";
    }

    /** The text of every node the path selects. */
    std::vector<std::string> All(const wchar_t *path) const
    {
        // A query that fails gives an empty list, just like one that selects nothing, so a
        // mistyped path looks like an absent setting.
        std::vector<std::string> texts;
        BSTR query = SysAllocString(path);
        IXMLDOMNodeList *nodes = nullptr;
        const HRESULT found = doc_->selectNodes(query, &nodes);
        SysFreeString(query);
        if (FAILED(found) || nodes == nullptr)
            return texts;
        IXMLDOMNode *node = nullptr;
        // At the end of the list nextNode returns S_FALSE and a null node. Each node it hands out
        // is a reference to release here.
        while (nodes->nextNode(&node) == S_OK && node != nullptr) {
            BSTR text = nullptr;
            node->get_text(&text);
            texts.push_back(Narrow(text));
            SysFreeString(text);
            node->Release();
        }
        nodes->Release();
        return texts;
    }

    /** The text of the one node the path selects; nothing when it selects none. */
    std::optional<std::string> One(const wchar_t *path) const
    {
        const std::vector<std::string> texts = All(path);
        // Duplicates fail the test without stopping it, and the first text is still returned for
        // the caller's own comparison.
        EXPECT_LE(texts.size(), 1u) << Narrow(path);
        if (texts.empty())
            return std::nullopt;
        return texts.front();
    }

private:
    IXMLDOMDocument2 *doc_ = nullptr;
};

// Names the case in the test's name and messages.
void PrintTo(const Expected &expected, std::ostream *out)
{
    *out << expected.name;
}

// Turns a null in Expected into nullopt, so that comparing it with One's result demands that the
// setting be absent, which is not the same as present but empty.
std::optional<std::string> Optional(const char *text)
{
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// Each test starts with the program mapped and its manifest copied into text. A failed assertion
// in SetUp skips the test's body, but TearDown still runs, hence its check for a null module.
class Manifest : public testing::TestWithParam<Expected> {
protected:
    void SetUp() override
    {
        const auto found = programs.find(GetParam().name);
        ASSERT_NE(found, programs.end()) << "no path given for " << GetParam().name;
        path = found->second;
        // Mapped as data only: none of the program's code runs and its imports are not loaded, yet
        // the resource functions work on the handle.
        module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << path << ": " << GetLastError();
        HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
        ASSERT_NE(resource, nullptr) << "no manifest (RT_MANIFEST, id 1) in " << path;
        const char *bytes = static_cast<const char *>(LockResource(LoadResource(module, resource)));
        ASSERT_NE(bytes, nullptr);
        // The resource has no terminator to rely on, so its size sets the length.
        text.assign(bytes, SizeofResource(module, resource));
    }
    void TearDown() override
    {
        if (module != nullptr)
            FreeLibrary(module);
    }

    std::string path;
    HMODULE module = nullptr;
    std::string text;
};

TEST_P(Manifest, IsTheOnlyManifestResourceAndParses)
{
    std::vector<ULONG_PTR> ids;
    EnumResourceNamesA(
        module, MAKEINTRESOURCEA(24),
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR found) -> BOOL {
            // A numeric id arrives as the pointer's own value, 1 for resource 1. Returning TRUE
            // goes on to the next, so a second manifest makes the list differ from {1}.
            reinterpret_cast<std::vector<ULONG_PTR> *>(found)->push_back(reinterpret_cast<ULONG_PTR>(name));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&ids));
    EXPECT_EQ(ids, std::vector<ULONG_PTR>{1});

    // The flag makes malformed UTF-8 return 0 instead of being replaced, and the explicit size
    // covers the whole resource.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    EXPECT_GT(length, 0) << "not UTF-8";
    // rfind from position 0 matches only at the very start, so a byte-order mark or blank before
    // the declaration fails.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << text.substr(0, 60);
    Document doc;
    ASSERT_EQ(doc.Load(Wide(text)), "");
    EXPECT_EQ(doc.One(L"/v1:assembly/@manifestVersion"), "1.0");
}

TEST_P(Manifest, RunsAsTheUserWhoStartsItOnWindows10And11)
{
    Document doc;
    ASSERT_EQ(doc.Load(Wide(text)), "");
    const wchar_t level[] = L"/v1:assembly/v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel";
    EXPECT_EQ(doc.One((std::wstring(level) + L"/@level").c_str()), "asInvoker");
    EXPECT_EQ(doc.One((std::wstring(level) + L"/@uiAccess").c_str()), "false");
    // The whole list is compared, so a further supportedOS entry fails as much as a missing one.
    EXPECT_EQ(doc.All(L"/v1:assembly/c:compatibility/c:application/c:supportedOS/@Id"),
              std::vector<std::string>{kWindows10});
}

TEST_P(Manifest, DeclaresDpiAwarenessOnlyForTheWindowProgram)
{
    Document doc;
    ASSERT_EQ(doc.Load(Wide(text)), "");
    EXPECT_EQ(doc.One(L"/v1:assembly/v3:application/v3:windowsSettings/s2016:dpiAwareness"),
              Optional(GetParam().dpiAwareness));
    EXPECT_EQ(doc.One(L"/v1:assembly/v3:application/v3:windowsSettings/s2005:dpiAware"),
              Optional(GetParam().dpiAware));
    // Nothing else under windowsSettings, and no setting outside it.
    EXPECT_EQ(doc.All(L"/v1:assembly/v3:application/v3:windowsSettings/*").size(),
              std::size_t(GetParam().dpiAwareness != nullptr) + std::size_t(GetParam().dpiAware != nullptr));
    // Matching by local name finds the settings in whatever namespace or place they stand. For
    // qelt-monitor both counts are 2; a stray dpiAware elsewhere would make the first 3.
    EXPECT_EQ(doc.All(L"//*[local-name()='dpiAwareness' or local-name()='dpiAware']").size(),
              doc.All(L"/v1:assembly/v3:application/v3:windowsSettings/*").size());
}

// What the loader makes of it, through the system's own reader of manifests.
TEST_P(Manifest, TheSystemReadsTheSameSettings)
{
    const std::wstring source = Wide(path);
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = source.c_str();
    // The same resource id that SetUp reads; the flag above makes CreateActCtxW use this field.
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << GetLastError();

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                             nullptr))
        << GetLastError();
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);

    // As the system writes it since Windows 10 (and Wine does): MinGW's headers lack MaxVersionTested.
    struct Element {
        // QueryActCtxW fills these structures as raw memory, so the order and types of the fields
        // must follow the system's layout.
        GUID Id;
        ACTCTX_COMPATIBILITY_ELEMENT_TYPE Type;
        ULONGLONG MaxVersionTested;
    };
    struct Compatibility {
        DWORD ElementCount;
        // Room for four entries, though one is expected: a few extra ones then show up as a wrong
        // ElementCount rather than as a failed query.
        Element Elements[4];
    } compatibility{};
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, &compatibility,
                             sizeof compatibility, nullptr))
        << GetLastError();
    ASSERT_EQ(compatibility.ElementCount, 1u);
    EXPECT_EQ(compatibility.Elements[0].Type, ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS);
    EXPECT_TRUE(IsEqualGUID(compatibility.Elements[0].Id, kWindows10Guid));

    // For qelt-status both expected values are null, and the query has to fail for each setting.
    for (auto [space, name, expected] : {std::tuple{kSettings2016, L"dpiAwareness", GetParam().dpiAwareness},
                                         std::tuple{kSettings2005, L"dpiAware", GetParam().dpiAware}}) {
        SCOPED_TRACE(Narrow(name));
        wchar_t value[128] = {};
        SIZE_T written = 0;
        const BOOL found = QueryActCtxSettingsW(0, context, space, name, value, ARRAYSIZE(value), &written);
        EXPECT_EQ(found != FALSE, expected != nullptr) << GetLastError();
        if (found && expected != nullptr) {
            EXPECT_EQ(Narrow(value), expected);
        }
    }
    ReleaseActCtx(context);
}

INSTANTIATE_TEST_SUITE_P(Programs, Manifest, testing::ValuesIn(kExpected),
                         [](const testing::TestParamInfo<Expected> &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // qelt-tray becomes qelt_tray.
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace

int main(int argc, char **argv)
{
    // Takes the gtest flags out of argv first; what is left must be NAME=PATH.
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        // Split at the first equals sign, so a path may contain others. A name given twice keeps
        // the last path.
        const char *equals = std::strchr(argv[i], '=');
        if (equals == nullptr) {
            std::fprintf(stderr, "usage: %s NAME=PROGRAM.exe...\n", argv[0]);
            return 2;
        }
        programs[std::string(argv[i], static_cast<std::size_t>(equals - argv[i]))] = equals + 1;
    }
    // Document creates its parser through COM on this thread. The tests' documents are locals,
    // released before CoUninitialize.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
