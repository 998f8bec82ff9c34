#pragma once
// Owners of GLib and WebKit references: each releases its reference once,
// on every way out of a scope.
#include <memory>
#include <type_traits>

#include <glib-object.h>

namespace project::shell::gobject {

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* p) const {
        if (p) Release(p);
    }
};

inline void unref_object(gpointer p) { g_object_unref(p); }

// A GObject reference.
template <class T>
using Ref = std::unique_ptr<T, Releaser<unref_object>>;
// A reference released by its own function (boxed types, GError, g_free'd memory).
template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

using Text = Owned<char, g_free>;
using Error = Owned<GError, g_error_free>;

// Takes over a reference the caller already holds ("transfer full").
template <class T>
Ref<T> adopt(T* p) {
    return Ref<T>(p);
}

// Adds a reference of its own ("transfer none").
template <class T>
Ref<T> retain(T* p) {
    return Ref<T>(static_cast<T*>(g_object_ref(p)));
}

}  // namespace project::shell::gobject
