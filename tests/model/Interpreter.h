// Runs a program against a target (the real core, or the model of its
// contract) and writes the trace that the two are compared by. The same
// interpreter drives both, so that the traces differ only where the targets
// do: every host step and script op with its result, every listener call
// with its parameters, every entry point called, every posted event's
// completion and every plug-in image that leaves the process.
#ifndef TESTS_MODEL_INTERPRETER_H
#define TESTS_MODEL_INTERPRETER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "IAppTypes.h"
#include "model/Program.h"

namespace model {

typedef std::basic_string<IAPP_interface::WChar> Text;
typedef std::vector<std::string> Trace;

// The id of the marker event that a pump posts to find the end of the queue.
constexpr uint32_t kMarkerEvent = 99;

// An event as a listener hears it; for ids 1 and 2 the name it carries.
struct HeardEvent {
    uint32_t id = 0;
    uintptr_t p1 = 0;
    uintptr_t p2 = 0;
    bool hasName = false;
    Text name;
};

// The text behind each symbolic name and path.
Text NameValue(int name);  // not for kNullName
bool IsNull(int name);

// What the interpreter asks of a target. Arguments are the program's
// symbolic ones; each target resolves them its own way.
class ITarget {
public:
    virtual ~ITarget() = default;
    // False when the core module cannot be loaded.
    virtual bool LoadCore() = 0;
    virtual void UnloadCore() = 0;
    // After UnloadCore: whether the core module is still in the process.
    virtual bool CoreStillLoaded() = 0;
    virtual void Destroy() = 0;
    // After UnloadCore, with the core still loaded: Instance_DestroyIAppCore
    // through the export the host kept from before the unload.
    virtual void DestroyUnloaded() = 0;
    // True when a handle came back; the target keeps it as the next one.
    virtual bool Register(int name, int owner, int object) = 0;
    // index: the k-th handle given out, or a HandleKind.
    virtual int32_t Unregister(int handle) = 0;
    // found: what the pointer is ("a.O0", "core_eventmagr"...).
    virtual int32_t Query(int name, bool nullOut, std::string& found) = 0;
    // Looks the name up and calls the object's method when it is one of the
    // scripted objects.
    virtual int32_t Call(int name, std::string& found) = 0;
    virtual int32_t Fire(uint32_t id, uintptr_t p1, uintptr_t p2, int32_t order) = 0;
    virtual int32_t Post(uint32_t id, uintptr_t p1, uintptr_t p2, bool callback) = 0;
    // Dispatches posted work until the marker post with this serial is done.
    virtual bool DrainUntilMarker(uintptr_t serial) = 0;
    // Whether the listener exists now (a plug-in's: its image is loaded).
    virtual bool Exists(int owner, int index) = 0;
    virtual int32_t Subscribe(int32_t level, int owner, int index) = 0;
    virtual int32_t Unsubscribe(int owner, int index) = 0;
    virtual int32_t Load(int path) = 0;
    virtual int32_t Unload(int path) = 0;
    virtual int32_t AddRecord(int name, int path, bool unterminated) = 0;
    virtual int32_t RemoveRecord(int name) = 0;
    // path: the record's path, by its symbolic name.
    virtual int32_t FindRecord(int name, std::string& path) = 0;
};

class Interpreter {
public:
    explicit Interpreter(const Program& program) : m_Program(program) {}

    // Runs the host's steps from a freshly loaded core to its unload.
    Trace Run(ITarget& target);

    // Called by the target when the core calls foreign code.
    void Heard(int owner, int index, const HeardEvent& e);
    int32_t Startup(int file);
    void Shutdown(int file);
    void Method(int owner, int index);
    void Completed(int32_t stage, uint32_t id, uintptr_t p1, uintptr_t p2);
    // A plug-in file's image has left the process (its static destruction).
    void Unloaded(int file);

    // The marker post whose completion the drain waits for, if done.
    bool MarkerDone(uintptr_t serial) const { return m_nMarkersDone > serial; }

private:
    void RunOp(int actor, const Op& op);
    void RunScript(int actor, const HookKey& key, int32_t* result);
    void Pump();
    void Line(const std::string& text);
    std::string Indent() const { return std::string(2 * static_cast<size_t>(m_nDepth), ' '); }

    const Program& m_Program;
    ITarget* m_pTarget = nullptr;
    Trace m_Trace;
    int m_nDepth = 0;
    std::map<HookKey, size_t> m_Runs;  // scripts used per hook
    int m_nHandles = 0;                // handles given out so far
    int m_nMethods = 0;                // objects' methods running
    bool m_bUnloading = false;         // the core module is being unloaded
    std::vector<std::string> m_Unloaded;  // images gone during that
    uintptr_t m_nMarkers = 0;
    uintptr_t m_nMarkersDone = 0;
    int m_nAccepted = 0;  // posts accepted
    // Each post made while a pump drains waits 100 ms for the drain that it
    // is part of; a few keep every pass well inside its one-second budget.
    bool m_bDraining = false;
    int m_nDrainPosts = 0;
};

}  // namespace model

#endif  // TESTS_MODEL_INTERPRETER_H
