// Tearing down an instance's physics world, built here with the physics
// library's own API from objects that note their deletion.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "model/KyModelPhysics.h"

namespace {

using namespace KyLib;
using namespace ModelFixture;

// A function-local static, so the log exists before any noted object is built or destroyed. It is
// shared by every test in the file, and each test clears it before the step it checks.
std::vector<std::string>& Deleted()
{
    static std::vector<std::string> log;
    return log;
}

// Each Noted type adds only a destructor that appends a label to Deleted(), so the log shows what
// a teardown deleted and in which order.
struct NotedMotionState : btDefaultMotionState {
    explicit NotedMotionState(std::string name) : name_(std::move(name)) {}
    ~NotedMotionState() override { Deleted().push_back("motion " + name_); }
    std::string name_;
};

struct NotedBody : btRigidBody {
    NotedBody(std::string name, btMotionState* state, btCollisionShape* shape)
        : btRigidBody(1.0, state, shape), name_(std::move(name))
    {
    }
    ~NotedBody() override { Deleted().push_back("body " + name_); }
    std::string name_;
};

struct NotedObject : btCollisionObject {
    ~NotedObject() override { Deleted().push_back("object"); }
};

struct NotedConstraint : btPoint2PointConstraint {
    NotedConstraint(int index, btRigidBody& a, btRigidBody& b)
        : btPoint2PointConstraint(a, b, btVector3(0, 0, 0), btVector3(0, 1, 0)), index_(index)
    {
    }
    ~NotedConstraint() override { Deleted().push_back("constraint " + std::to_string(index_)); }
    int index_;
};

// Wraps a Bullet type with a virtual destructor and forwards the constructor arguments to it;
// name_ points at the caller's string literal.
template <typename Base>
struct Noted : Base {
    template <typename... Args>
    explicit Noted(const char* name, Args&&... args) : Base(std::forward<Args>(args)...), name_(name)
    {
    }
    ~Noted() override { Deleted().push_back(name_); }
    const char* name_;
};

// Lets every pair of proxies collide. It fills the record's further slot and is logged as further.
struct NotedFilter : btOverlapFilterCallback {
    bool needBroadphaseCollision(btBroadphaseProxy*, btBroadphaseProxy*) const override { return true; }
    ~NotedFilter() override { Deleted().push_back("further"); }
};

struct NotedShape : btSphereShape {
    NotedShape() : btSphereShape(0.5) {}
    ~NotedShape() override { Deleted().push_back("shape"); }
};

// A world with two bodies (each with its motion state), a plain collision
// object and three constraints; the shapes belong to the instance's
// rigid-body records.
void BuildWorld(ModelObject* model)
{
    ModelPhysicsWorld& p = model->physics;
    // The configuration is made first because the dispatcher and the world take it, and the world
    // also needs the dispatcher, broadphase and solver. The expected teardown deletes these in the
    // reverse order.
    auto* configuration = new Noted<btDefaultCollisionConfiguration>("configuration");
    p.configuration = configuration;
    p.dispatcher = new Noted<btCollisionDispatcher>("dispatcher", configuration);
    p.broadphase = new Noted<btDbvtBroadphase>("broadphase");
    p.solver = new Noted<btSequentialImpulseConstraintSolver>("solver");
    p.world = new Noted<btDiscreteDynamicsWorld>("world", p.dispatcher, p.broadphase, p.solver, configuration);
    p.further = new NotedFilter;
    model->rigidBodies[0].object = new NotedShape;
    model->rigidBodies[1].object = new NotedShape;
    // Non-zero words and joint words, so the release can be seen to clear them back to 0.
    model->rigidBodies[0].words[0] = model->rigidBodies[1].words[1] = 7;
    model->joints[0].word = model->joints[2].word = 9;
    // Both bodies and the plain object use shapes owned by the rigid-body records, while each body
    // gets its own motion state.
    auto* body0 = new NotedBody("0", new NotedMotionState("0"), model->rigidBodies[0].object);
    auto* body1 = new NotedBody("1", new NotedMotionState("1"), model->rigidBodies[1].object);
    p.world->addRigidBody(body0);
    p.world->addRigidBody(body1);
    auto* object = new NotedObject;
    object->setCollisionShape(model->rigidBodies[0].object);
    p.world->addCollisionObject(object);
    // Three constraints, logged by index 0 to 2, all linking the same two bodies.
    for (int i = 0; i < 3; ++i) p.world->addConstraint(new NotedConstraint(i, *body0, *body1));
    p.world->stepSimulation(1.0f / 60);
}

class ModelPhysics : public ModelTest {};

TEST_F(ModelPhysics, TheWorldIsTornDownInOrderWithNothingLeft)
{
    // Two rigid-body records and three joints cover the indices that BuildWorld writes.
    ModelSpec spec = RigidQuad();
    spec.rigidBodies = 2;
    spec.joints = 3;
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelObject* model = Instance(instance);
    BuildWorld(model);
    // Cleared so that the expected list holds only deletions made by the release.
    Deleted().clear();

    EXPECT_EQ(ModelPhysicsRelease(model), 0);
    // Shapes go first, then the constraints from the last added, then the collision objects from
    // the last added, with each body deleted after its motion state. The filter and the world
    // follow, then the solver, broadphase, dispatcher and configuration.
    EXPECT_EQ(Deleted(), (std::vector<std::string>{"shape", "shape", "constraint 2", "constraint 1", "constraint 0",
                                                   "object", "motion 1", "body 1", "motion 0", "body 0", "further",
                                                   "world", "solver", "broadphase", "dispatcher", "configuration"}));
    const ModelPhysicsWorld& p = model->physics;
    EXPECT_TRUE(!p.configuration && !p.dispatcher && !p.broadphase && !p.solver && !p.world && !p.further);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(model->rigidBodies[i].object, nullptr);
        // The OR is 0 only when both words are 0.
        EXPECT_EQ(model->rigidBodies[i].words[0] | model->rigidBodies[i].words[1], 0);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(model->joints[i].word, 0);

    // A second teardown finds no world and changes nothing.
    Deleted().clear();
    // With world null, the destroy returns -1 before deleting anything.
    EXPECT_EQ(PhysicsWorldDestroy(&model->physics), -1);
    EXPECT_TRUE(Deleted().empty());
}

TEST_F(ModelPhysics, ARecordWithoutAWorldKeepsItsOtherObjects)
{
    ModelPhysicsWorld p{};
    p.solver = new Noted<btSequentialImpulseConstraintSolver>("solver");
    Deleted().clear();
    // Only the world's presence is checked, so a lone solver is left in place and the test deletes
    // it itself.
    EXPECT_EQ(PhysicsWorldDestroy(&p), -1);
    EXPECT_TRUE(Deleted().empty());
    delete p.solver;
}

TEST_F(ModelPhysics, DeletingAnInstanceWithRigidBodiesReleasesItsWorld)
{
    ModelSpec spec = RigidQuad();
    spec.rigidBodies = 2;
    spec.joints = 3;
    const HandleValue instance = BuildInstance(BuildBase(spec));
    BuildWorld(Instance(instance));
    Deleted().clear();
    EXPECT_EQ(ModelDeleteAll(), 0);
    // 16 is the length of the ordered list in the first test, and the configuration is again the
    // last object deleted.
    EXPECT_EQ(Deleted().size(), 16u);
    EXPECT_EQ(Deleted().back(), "configuration");
}

}  // namespace
