/*
 * Provides a model back-end table whose bodies only append the call, as Name(arguments), to one
 * shared log and return 0. RecordingBodies hands out that table, and ModelCallsNamed filters the
 * log. The log lives for the whole run, so a user clears it before the calls it checks, as
 * ModelTest's set-up does.
 */
#include "ModelTestSupport.h"

namespace ModelFixture {

using namespace KyLib;

std::vector<std::string>& ModelCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

namespace {

void Record(const std::string& call) { ModelCalls().push_back(call); }

// Takes the pointer difference within the owning instance's meshes array, so mesh must be an
// element of that array; meshes[2] gives 2.
int MeshIndex(const ModelMesh* mesh) { return static_cast<int>(mesh - mesh->frame->instance->meshes); }

// Captureless lambdas convert to function pointers, which allows a constexpr table. They are
// matched to the ModelBackendBodies fields by position, so their order must follow the struct.
constexpr ModelBackendBodies kRecording = {
    [](ModelObject*) {
        Record("SetupDraw");
        return 0;
    },
    [](ModelMesh* mesh, int list) {
        Record("DrawMesh(" + std::to_string(MeshIndex(mesh)) + ", " + std::to_string(list) + ")");
        return 0;
    },
    [] {
        Record("SendMatrix");
        return 0;
    },
    [](HandleValue) {
        Record("UploadVertices");
        return 0;
    },
    [](HandleValue, int word, int handOff) {
        Record("BuildBaseVertexBuffers(" + std::to_string(word) + ", " + std::to_string(handOff) + ")");
        return 0;
    },
    [](HandleValue, int) {
        Record("BuildInstanceVertexBuffers");
        return 0;
    },
    [](ModelBaseObject*) {
        Record("ReleaseBaseHook");
        return 0;
    },
    [](ModelBaseTriangleList*) {
        Record("FreeBaseBuffers");
        return 0;
    },
    [](HandleValue) {
        Record("ReleaseBaseVertexBuffers");
        return 0;
    },
    [](HandleValue) {
        Record("ReleaseInstanceVertexBuffers");
        return 0;
    },
    [] {
        Record("FreeSharedWorkBuffer");
        return 0;
    },
    [] {
        Record("FlushDraws");
        return 0;
    },
};

}  // namespace

const ModelBackendBodies* RecordingBodies() { return &kRecording; }

std::vector<std::string> ModelCallsNamed(std::initializer_list<const char*> names)
{
    std::vector<std::string> out;
    for (const std::string& call : ModelCalls())
        for (const char* name : names)
            if (call.substr(0, call.find('(')) == name) out.push_back(call);
    return out;
}

}  // namespace ModelFixture
