/**
 * @file Resources.h
 * Resources compiled into the executable: form layouts (named after the form
 * class, upper case) and pictures. A generated source registers a bundle's
 * files at start-up; a unit that needs them names the bundle with
 * USERESOURCES so the linker keeps that source even from a static library.
 */
#pragma once

#include <cstddef>

namespace vcl {

struct TResource {
    const char *Name;
    const unsigned char *Data;
    std::size_t Size;
};

/** Registers a resource for the life of the process; a later one of the same name replaces it. */
void RegisterResource(const TResource &resource);
/** The resource of that name (case-insensitive), or nullptr. */
const TResource *FindResource(const char *name);

/** Registers one resource during static initialisation. */
class TResourceRegistration {
public:
    explicit TResourceRegistration(const TResource &resource) { RegisterResource(resource); }
};

} // namespace vcl

/** Pulls in the generated bundle `bundle` (see qelt_embed_resources in CMake). */
#define USERESOURCES(bundle)                                                                          \
    extern const int qeltResourceBundle_##bundle;                                                       \
    [[gnu::used]] static const int *const qeltUseResourceBundle_##bundle = &qeltResourceBundle_##bundle
