/*
 * Opens the ONNX Runtime shared library with dlopen at first use, takes its C API function table,
 * and calls entries by their fixed slot index through typed function pointer signatures. runtime()
 * keeps the library's table and the one environment of the process in static state behind a mutex,
 * and Session::create, Session::run, the destructor and version() all go through it before
 * touching the table. create builds a session from a model path and records the name, element type
 * and dimensions of each input and output. run wraps the caller's float buffer as the input
 * tensor, asks for every output, and copies the named float output into an Output. Runtime objects
 * that must be released are held by Held guards until scope end.
 */
#include "thelib/ml/onnx_runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace project::thelib::onnx_runtime {

namespace {

// Opaque runtime types.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtAllocator;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtRunOptions;

using LoggingFunction = void (*)(void*, int, const char*, const char*, const char*, const char*);

// The API version passed to get_api; runtime() also requires the library's version text to begin
// with "1.18." before asking for it.
constexpr std::uint32_t kApiVersion = 18;
// Integer arguments handed to the runtime: the logging level for the environment, the element type
// given for the input tensor and compared against the output's, and the allocator and memory types
// passed to CreateMemoryInfo.
constexpr int kLoggingVerbose = 0;
constexpr int kElementFloat = 1;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;

// Slots of the entries used, in the API table of function pointers.
enum Slot : int {
    GetErrorMessage = 2,
    CreateEnvWithCustomLogger = 4,
    CreateSession = 7,
    Run = 9,
    CreateSessionOptions = 10,
    SessionGetInputCount = 30,
    SessionGetOutputCount = 31,
    SessionGetInputTypeInfo = 33,
    SessionGetOutputTypeInfo = 34,
    SessionGetInputName = 36,
    SessionGetOutputName = 37,
    CreateTensorWithDataAsOrtValue = 49,
    GetTensorMutableData = 51,
    CastTypeInfoToTensorInfo = 55,
    GetTensorElementType = 60,
    GetDimensionsCount = 61,
    GetDimensions = 62,
    GetTypeInfo = 66,
    CreateMemoryInfo = 68,
    MemoryInfoGetName = 71,
    AllocatorFree = 76,
    GetAllocatorWithDefaultOptions = 78,
    ReleaseStatus = 93,
    ReleaseMemoryInfo = 94,
    ReleaseSession = 95,
    ReleaseValue = 96,
    ReleaseTypeInfo = 98,
    ReleaseSessionOptions = 100,
    GetTensorMemoryInfo = 194,
};

// Gives each slot the C function pointer type of its table entry. fn<S>() casts table[S] to
// Sig<S>::type, so a slot with no specialisation fails to compile, while a wrong index or a wrong
// parameter list is not caught and calls the entry with mismatched arguments.
template <Slot S>
struct Sig;
// One specialisation per slot: the return type first, then the parameter types in the order the
// entry takes them.
#define QM_ORT_SIG(slot, ret, ...) \
    template <>                    \
    struct Sig<slot> {             \
        using type = ret (*)(__VA_ARGS__); \
    }
QM_ORT_SIG(GetErrorMessage, const char*, const OrtStatus*);
QM_ORT_SIG(CreateEnvWithCustomLogger, OrtStatus*, LoggingFunction, void*, int, const char*, OrtEnv**);
QM_ORT_SIG(CreateSession, OrtStatus*, const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**);
// Arguments in order: session, run options, input names, input values, input count, output names,
// output count, and the array the output values are written to.
QM_ORT_SIG(Run, OrtStatus*, OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, std::size_t,
           const char* const*, std::size_t, OrtValue**);
QM_ORT_SIG(CreateSessionOptions, OrtStatus*, OrtSessionOptions**);
QM_ORT_SIG(SessionGetInputCount, OrtStatus*, const OrtSession*, std::size_t*);
QM_ORT_SIG(SessionGetOutputCount, OrtStatus*, const OrtSession*, std::size_t*);
QM_ORT_SIG(SessionGetInputTypeInfo, OrtStatus*, const OrtSession*, std::size_t, OrtTypeInfo**);
QM_ORT_SIG(SessionGetOutputTypeInfo, OrtStatus*, const OrtSession*, std::size_t, OrtTypeInfo**);
QM_ORT_SIG(SessionGetInputName, OrtStatus*, const OrtSession*, std::size_t, OrtAllocator*, char**);
QM_ORT_SIG(SessionGetOutputName, OrtStatus*, const OrtSession*, std::size_t, OrtAllocator*, char**);
QM_ORT_SIG(CreateTensorWithDataAsOrtValue, OrtStatus*, const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*,
           std::size_t, int, OrtValue**);
QM_ORT_SIG(GetTensorMutableData, OrtStatus*, OrtValue*, void**);
QM_ORT_SIG(CastTypeInfoToTensorInfo, OrtStatus*, const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo**);
QM_ORT_SIG(GetTensorElementType, OrtStatus*, const OrtTensorTypeAndShapeInfo*, int*);
QM_ORT_SIG(GetDimensionsCount, OrtStatus*, const OrtTensorTypeAndShapeInfo*, std::size_t*);
QM_ORT_SIG(GetDimensions, OrtStatus*, const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t);
QM_ORT_SIG(GetTypeInfo, OrtStatus*, const OrtValue*, OrtTypeInfo**);
QM_ORT_SIG(CreateMemoryInfo, OrtStatus*, const char*, int, int, int, OrtMemoryInfo**);
QM_ORT_SIG(MemoryInfoGetName, OrtStatus*, const OrtMemoryInfo*, const char**);
QM_ORT_SIG(AllocatorFree, OrtStatus*, OrtAllocator*, void*);
QM_ORT_SIG(GetAllocatorWithDefaultOptions, OrtStatus*, OrtAllocator**);
QM_ORT_SIG(ReleaseStatus, void, OrtStatus*);
QM_ORT_SIG(ReleaseMemoryInfo, void, OrtMemoryInfo*);
QM_ORT_SIG(ReleaseSession, void, OrtSession*);
QM_ORT_SIG(ReleaseValue, void, OrtValue*);
QM_ORT_SIG(ReleaseTypeInfo, void, OrtTypeInfo*);
QM_ORT_SIG(ReleaseSessionOptions, void, OrtSessionOptions*);
QM_ORT_SIG(GetTensorMemoryInfo, OrtStatus*, const OrtValue*, const OrtMemoryInfo**);
#undef QM_ORT_SIG

// Layout of the struct returned by OrtGetApiBase; runtime() treats a null table from get_api as
// that API version not being offered.
struct ApiBase {
    const void* (*get_api)(std::uint32_t version);
    const char* (*get_version_string)();
};

// The opened library: its API table and the one environment of the process.
struct Runtime {
    // Null until runtime() succeeds; fn() indexes it with no bounds or null check.
    void* const* table = nullptr;
    // Created once in runtime(), passed to every CreateSession and never released.
    OrtEnv* env = nullptr;
    std::string version;

    template <Slot S>
    typename Sig<S>::type fn() const {
        return reinterpret_cast<typename Sig<S>::type>(table[S]);
    }
    // The status's text (null is success), releasing it.
    Status check(OrtStatus* status) const {
        if (!status) return {};
        // The message text is copied into a std::string before ReleaseStatus is called, so it is
        // never read from a released status.
        std::string text = fn<GetErrorMessage>()(status);
        fn<ReleaseStatus>()(status);
        return fail(text);
    }
};

// The logger handed to the environment; every line it receives is dropped.
void discard_log(void*, int, const char*, const char*, const char*, const char*) {}

// A set, non-empty QUILLMARSH_ONNXRUNTIME_LIB wins; an unset or empty one falls back to the
// QUILLMARSH_ONNXRUNTIME_LIB macro fixed at build time.
std::string library_path() {
    if (const char* p = std::getenv("QUILLMARSH_ONNXRUNTIME_LIB"); p && *p) return p;
    return QUILLMARSH_ONNXRUNTIME_LIB;
}

// Opens the library once; a failure is tried again at the next call.
Result<const Runtime*> runtime() {
    // All three statics are read and written only under mutex, so concurrent first calls open the
    // library once. ready is set only after every step succeeded, so a failure leaves it false and
    // the next call starts again from dlopen.
    static std::mutex mutex;
    static Runtime loaded;
    static bool ready = false;
    std::lock_guard lock(mutex);
    if (ready) return &loaded;

    const std::string path = library_path();
    // RTLD_NOW resolves every symbol at open, so a library with missing symbols fails here rather
    // than at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(fmt::format("ONNX Runtime is not available ({}): {}", path, why ? why : "cannot be opened"));
    }
    // Every failure after a successful dlopen returns through this, closing the handle; on success
    // the handle is kept and never closed.
    auto close = [&](std::string text) {
        dlclose(handle);
        return fail(std::move(text));
    };
    using GetApiBase = const ApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    // A library without the OrtGetApiBase symbol, or one whose entry answers null, ends in the
    // same error.
    const ApiBase* base = get_base ? get_base() : nullptr;
    if (!base) return close(fmt::format("ONNX Runtime library without its entry point: {}", path));
    const std::string version = base->get_version_string();
    // "1.18.0" or "1.18.1" passes; "1.17.3" or "1.19.0" is refused with the found version in the
    // message.
    if (!version.starts_with("1.18.")) return close(fmt::format("ONNX Runtime 1.18 is required, found {}", version));
    Runtime rt;
    // The table is read as an array of function pointers stored as void*; fn() casts each entry it
    // uses.
    rt.table = static_cast<void* const*>(const_cast<void*>(base->get_api(kApiVersion)));
    if (!rt.table) return close(fmt::format("ONNX Runtime {} does not offer API version {}", version, kApiVersion));
    // The runtime's own log lines are not wanted; telemetry stays off.
    if (auto st = rt.check(rt.fn<CreateEnvWithCustomLogger>()(discard_log, nullptr, kLoggingVerbose, "default", &rt.env)); !st)
        return close(st.error());
    // loaded is assigned only once every step has succeeded, so no caller ever sees a partly built
    // Runtime.
    rt.version = version;
    loaded = rt;
    ready = true;  // the library and the environment stay for the life of the process
    return &loaded;
}

// Releases a runtime object at scope end.
template <Slot S, class T>
struct Held {
    // rt must outlive the guard. p may start null and be filled later through its address, as run
    // does with &memory.p; a null p is not released, and copying is deleted so each object is
    // released once.
    const Runtime* rt;
    T* p = nullptr;
    Held(const Runtime* r, T* value = nullptr) : rt(r), p(value) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p) rt->fn<S>()(p);
    }
};

// Takes ownership of type_info, which held releases on every return. A type that is not a tensor
// casts to null and yields element type 0 with no dims rather than an error. dims is sized from
// GetDimensionsCount before GetDimensions fills it; run refuses any negative dimension as "no
// fixed shape".
Result<TensorInfo> describe(const Runtime& rt, OrtTypeInfo* type_info) {
    Held<ReleaseTypeInfo, OrtTypeInfo> held(&rt, type_info);
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    if (auto st = rt.check(rt.fn<CastTypeInfoToTensorInfo>()(type_info, &tensor)); !st) return fail(st.error());
    TensorInfo info;
    if (!tensor) return info;  // not a tensor: no element type or shape
    if (auto st = rt.check(rt.fn<GetTensorElementType>()(tensor, &info.element_type)); !st) return fail(st.error());
    std::size_t count = 0;
    if (auto st = rt.check(rt.fn<GetDimensionsCount>()(tensor, &count)); !st) return fail(st.error());
    info.dims.resize(count);
    if (auto st = rt.check(rt.fn<GetDimensions>()(tensor, info.dims.data(), count)); !st) return fail(st.error());
    return info;
}

// One template serves inputs and outputs through the three slots. For each index the name is
// allocated by the runtime, copied, then freed with AllocatorFree, whose failure is ignored; its
// type is then described. Any other failure abandons the whole list. The result keeps the
// session's index order, which run depends on when it pairs outputs_ with the values Run returns.
template <Slot CountSlot, Slot NameSlot, Slot TypeSlot>
Result<std::vector<TensorInfo>> list(const Runtime& rt, OrtSession* session, OrtAllocator* allocator) {
    std::size_t count = 0;
    if (auto st = rt.check(rt.fn<CountSlot>()(session, &count)); !st) return fail(st.error());
    std::vector<TensorInfo> out;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto st = rt.check(rt.fn<NameSlot>()(session, i, allocator, &name)); !st) return fail(st.error());
        std::string text = name ? name : "";
        if (name) (void)rt.check(rt.fn<AllocatorFree>()(allocator, name));
        OrtTypeInfo* type_info = nullptr;
        if (auto st = rt.check(rt.fn<TypeSlot>()(session, i, &type_info)); !st) return fail(st.error());
        auto info = describe(rt, type_info);
        if (!info) return fail(info.error());
        info->name = std::move(text);
        out.push_back(std::move(*info));
    }
    return out;
}

}  // namespace

// Loads the library on first call, so its error text is that of runtime().
Result<std::string> version() {
    auto rt = runtime();
    if (!rt) return fail(rt.error());
    return (*rt)->version;
}

// A moved-from session has a null handle and skips this. Once create has succeeded, ready stays
// true for the process, so this runtime() call returns the loaded table.
Session::~Session() {
    if (session_)
        if (auto rt = runtime()) (*rt)->fn<ReleaseSession>()(static_cast<OrtSession*>(session_));
}

// The moved-from session is left with a null handle, so only one of the two releases it.
Session::Session(Session&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)), inputs_(std::move(other.inputs_)), outputs_(std::move(other.outputs_)) {}

// The current session is moved into gone, which releases it when the block ends, after the new
// state has been taken; the self-check keeps a session from moving into and releasing itself.
Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        Session gone(std::move(*this));
        session_ = std::exchange(other.session_, nullptr);
        inputs_ = std::move(other.inputs_);
        outputs_ = std::move(other.outputs_);
    }
    return *this;
}

Result<Session> Session::create(const std::string& model_path) {
    auto loaded = runtime();
    if (!loaded) return fail(loaded.error());
    const Runtime& rt = **loaded;

    OrtSessionOptions* options = nullptr;
    if (auto st = rt.check(rt.fn<CreateSessionOptions>()(&options)); !st) return fail(st.error());
    OrtSession* raw = nullptr;
    auto created = rt.check(rt.fn<CreateSession>()(rt.env, model_path.c_str(), options, &raw));
    // The options are released right after CreateSession, whether it succeeded or not, so no
    // return path leaks them.
    rt.fn<ReleaseSessionOptions>()(options);
    if (!created) return fail(created.error());
    Session session;
    // From here session owns raw: any failed return below destroys it and releases the runtime
    // session.
    session.session_ = raw;

    OrtAllocator* allocator = nullptr;
    if (auto st = rt.check(rt.fn<GetAllocatorWithDefaultOptions>()(&allocator)); !st) return fail(st.error());
    auto inputs = list<SessionGetInputCount, SessionGetInputName, SessionGetInputTypeInfo>(rt, raw, allocator);
    if (!inputs) return fail(inputs.error());
    auto outputs = list<SessionGetOutputCount, SessionGetOutputName, SessionGetOutputTypeInfo>(rt, raw, allocator);
    if (!outputs) return fail(outputs.error());
    session.inputs_ = std::move(*inputs);
    session.outputs_ = std::move(*outputs);
    return session;
}

// input is taken by non-const reference because the tensor is created over its data pointer; the
// buffer must stay alive and unchanged until Run returns.
Result<Output> Session::run(const std::string& input_name, std::vector<float>& input, const std::vector<std::int64_t>& shape,
                            const std::string& output_name) {
    auto loaded = runtime();
    if (!loaded) return fail(loaded.error());
    const Runtime& rt = **loaded;

    // Both guards start empty and are filled through &memory.p and &tensor.p; being declared in
    // this order, the tensor is released before the memory info.
    Held<ReleaseMemoryInfo, OrtMemoryInfo> memory(&rt);
    if (auto st = rt.check(rt.fn<CreateMemoryInfo>()("Cpu", kArenaAllocator, 0, kMemTypeDefault, &memory.p)); !st)
        return fail(st.error());
    Held<ReleaseValue, OrtValue> tensor(&rt);
    if (auto st = rt.check(rt.fn<CreateTensorWithDataAsOrtValue>()(memory.p, input.data(), input.size() * sizeof(float),
                                                                     shape.data(), shape.size(), kElementFloat, &tensor.p));
        !st)
        return fail(st.error());

    // Every output is asked for; the one wanted is picked by name.
    std::vector<const char*> names;
    // names point into the strings of outputs_, which nothing changes during the call.
    for (const auto& o : outputs_) names.push_back(o.name.c_str());
    std::vector<OrtValue*> values(names.size(), nullptr);
    const char* input_names[] = {input_name.c_str()};
    const OrtValue* inputs[] = {tensor.p};
    auto ran = rt.check(rt.fn<Run>()(static_cast<OrtSession*>(session_), nullptr, input_names, inputs, 1, names.data(),
                                     names.size(), values.data()));
    // Declared right after Run so the output values it filled are released on every return below,
    // including when Run itself failed.
    struct Values {
        const Runtime& rt;
        std::vector<OrtValue*>& v;
        ~Values() {
            for (auto* p : v)
                if (p) rt.fn<ReleaseValue>()(p);
        }
    } release_outputs{rt, values};
    if (!ran) return fail(ran.error());

    // values is in the same order as outputs_, so the index of the matching name is also the index
    // of its value.
    std::size_t index = 0;
    while (index < outputs_.size() && outputs_[index].name != output_name) ++index;
    if (index == outputs_.size() || !values[index]) return fail(fmt::format("The model has no output named {}", output_name));
    OrtValue* value = values[index];

    OrtTypeInfo* type_info = nullptr;
    if (auto st = rt.check(rt.fn<GetTypeInfo>()(value, &type_info)); !st) return fail(st.error());
    auto info = describe(rt, type_info);
    if (!info) return fail(info.error());
    if (info->element_type != kElementFloat) return fail(fmt::format("The output {} is not a float tensor", output_name));
    const OrtMemoryInfo* where = nullptr;
    if (auto st = rt.check(rt.fn<GetTensorMemoryInfo>()(value, &where)); !st) return fail(st.error());
    const char* where_name = nullptr;
    if (auto st = rt.check(rt.fn<MemoryInfoGetName>()(where, &where_name)); !st) return fail(st.error());
    // The data pointer is read directly by the copy below, so an output held anywhere but CPU
    // memory is refused.
    if (!where_name || std::strcmp(where_name, "Cpu") != 0)
        return fail(fmt::format("The output {} is not in CPU memory", output_name));
    void* data = nullptr;
    if (auto st = rt.check(rt.fn<GetTensorMutableData>()(value, &data)); !st) return fail(st.error());

    // The element count is the product of the dimensions: dims {1, 1, 1024, 1024} gives 1048576
    // floats; an empty dims list gives 1, a single value.
    std::size_t count = 1;
    for (auto d : info->dims) {
        if (d < 0) return fail(fmt::format("The output {} has no fixed shape", output_name));
        count *= std::size_t(d);
    }
    Output out;
    out.dims = info->dims;
    const auto* f = static_cast<const float*>(data);
    // The floats are copied, so out stays valid after release_outputs frees the runtime's value.
    out.data.assign(f, f + count);
    return out;
}

}  // namespace project::thelib::onnx_runtime
