// A program for the model runner: what the host does, step by step, and the
// scripts that the scripted plug-ins and listeners run when the core calls
// them. Everything is symbolic (names, paths, listeners and objects are small
// indices into fixed pools), so that one program means the same on every
// platform and prints as text that reads back the same.
#ifndef TESTS_MODEL_PROGRAM_H
#define TESTS_MODEL_PROGRAM_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace model {

// Who owns a listener or an object, and who runs a script: the host or one
// of the scripted plug-in files.
enum : int { kHost = 0, kFileA = 1, kFileB = 2, kFileC = 3, kActors = 4 };
constexpr int kScriptedFiles = 3;
constexpr int kHostListeners = 3;
constexpr int kFileListeners = 2;
constexpr int kObjects = 2;  // per actor

// Pools.
enum NameArg : int { kN0, kN1, kN2, kEmptyName, kServiceName, kLongName, kNullName, kNames };
enum PathArg : int {
    kPathA, kPathA2, kPathB, kPathB2, kPathC, kPathC2,  // each file under two spellings
    kPathMissing, kPathNoStartup, kPathEmpty, kPathNull, kPaths
};
enum HandleKind : int { kHandleNull = -1, kHandleBogus = -2 };  // else the k-th handle given out

enum class OpKind : uint8_t {
    Register,     // a: name, b: own object 0/1, or 2 for null
    Unregister,   // a: handle index, or a HandleKind
    Query,        // a: name, b: 1 for a null out pointer
    Call,         // a: name; the object found is called
    Fire,         // a: id, b: p1, c: p2, d: order
    Post,         // a: id, b: p1, c: p2, d: 1 with the host's callback
    Subscribe,    // a: level, b: listener owner (-1 null), c: listener index
    Unsubscribe,  // b, c: listener
    Load,         // a: path
    Unload,       // a: path
    AddRecord,    // a: name, b: path; c: 1 for a record without NUL in its name
    RemoveRecord, // a: name
    FindRecord,   // a: name
    Destroy,      // Instance_DestroyIAppCore
    Pump,         // host only: drain every posted event
    UnloadCore,   // host only: unload the core module, without Instance_DestroyIAppCore
    LoadCore,     // host only: load it again
};

struct Op {
    OpKind kind;
    int a = 0, b = 0, c = 0, d = 0;
};

struct Script {
    int32_t result = 0;  // what a Dll_Startup returns
    std::vector<Op> ops;
};

// A hook is one place where foreign code runs: a plug-in's Dll_Startup or
// Dll_Shutdown, a listener hearing its trigger id, an object's method. Its
// k-th run takes its k-th script; once they are used up it does nothing
// (a Dll_Startup then returns 0), so every program ends.
enum class HookKind : uint8_t { Startup, Shutdown, Listener, Method };
struct HookKey {
    HookKind kind;
    int owner;  // kHost or a file
    int index;  // listener or object index; 0 for entry points
    bool operator<(const HookKey& o) const {
        if (kind != o.kind) return kind < o.kind;
        if (owner != o.owner) return owner < o.owner;
        return index < o.index;
    }
};
struct Hook {
    uint32_t trigger = 0;  // a listener runs its scripts on this id only
    std::vector<Script> scripts;
};

struct Program {
    std::vector<Op> host;
    std::map<HookKey, Hook> hooks;
    // Whether it loads one file under two spellings.
    bool UsesTwoSpellings() const;
    size_t Size() const;  // host steps plus script ops, for the shrinker
};

std::string OwnerName(int owner);  // "host", "a", "b", "c"
std::string ListenerName(int owner, int index);  // "HL0", "a.L1"; owner -1: "null"
std::string ObjectName(int owner, int index);    // "H0", "a.O1"
std::string PathName(int path);                  // "a", "a'", "missing"...
std::string NameText(int name);                  // "\"n0\"", "null", "long"...
std::string FormatOp(const Op& op);
std::string FormatProgram(const Program& p);
// False, with *error, for text that is no program.
bool ParseProgram(const std::string& text, Program& out, std::string* error);

// Where the generator's choices come from: a seeded generator, or the bytes
// of a fuzzer's input (which run out into zeros).
class Choices {
public:
    explicit Choices(uint64_t seed) : m_State(seed * 0x9E3779B97F4A7C15ull + 1) {}
    Choices(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size), m_bBytes(true) {}
    // 0 .. n-1
    int Below(int n);
    bool Chance(int percent) { return Below(100) < percent; }

private:
    uint64_t m_State = 0;
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nAt = 0;
    bool m_bBytes = false;
};

struct GeneratorOptions {
    // One file under two path spellings.
    bool twoSpellings = true;
};

Program Generate(Choices& choices, const GeneratorOptions& options = GeneratorOptions());

}  // namespace model

#endif  // TESTS_MODEL_PROGRAM_H
