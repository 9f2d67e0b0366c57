// The sound system: the Sound, SoftSound and Music kinds, the global state
// and its lists, start-up and shutdown, object deletion, pause and resume on
// deactivation, and the periodic services that watch finished sounds.
#include "sound/KySound.h"

#include <cmath>
#include <cstring>

#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "sound/KyMusic.h"

namespace KyLib {

// Constant initialisation leaves initialised and outputRate at zero before any start-up;
// SoundSystemStartUp replaces an outputRate of 0 with 44100.
constinit SoundSystemStateRecord SoundSystemState{};

namespace {

// Runs only together with kind registration in start-up, so a second start after a failed output
// start keeps the lists as they are.
void ListsInit()
{
    SoundListsRecord& l = SoundSystemState.lists;
    HandleListInit(&l.head3D, &l.tail3D);
    HandleListInit(&l.headStream, &l.tailStream);
    HandleListInit(&l.headPlayer, &l.tailPlayer);
    HandleListInit(&l.headPlayEnd, &l.tailPlayEnd);
    HandleListInit(&l.headPlaying, &l.tailPlaying);
}

// Unlinks a node that may already be out of its list.
void NodeUnlink(HandleListNode* node)
{
    // A node whose prev or next is null counts as unlinked, and nulling both after unlinking makes
    // a second call a no-op, which the delete hook relies on when it is called again for a
    // deferred stream.
    if (!node->prev || !node->next) return;
    HandleListUnlink(node);
    node->prev = nullptr;
    node->next = nullptr;
}

// One full period over 65536 entries with amplitude 16384, truncated toward zero: index 16384
// gives 16384, index 49152 gives -16384, index 0 gives 0.
void SineTableFill()
{
    const float pi = 3.1415927f;
    for (int i = 0; i < 65536; ++i)
        SoundSystemState.sineTable[i] =
            static_cast<int16_t>(std::sin(static_cast<float>(i) * 2.0f * pi / 65536.0f) * 16384.0f);
}

// Used by the last shutdown pass; as with the other predicates, nonzero keeps the object out of
// that HandleDestroyAll pass.
int32_t SoundIsDeletePending(void* object) { return static_cast<SoundObject*>(object)->deletePending; }

// The PCM buffer is shared through a count: with two holders, the first release drops the count to
// 1 and keeps the buffer, and the second frees both. Nulling both pointers makes a repeat call
// skip the count.
void NormalSoundVoicesRelease(SoundObject* s)
{
    for (int i = 0; i < kSoundVoiceMax; ++i)
        if (s->voices[i].initialised) VoiceRelease(&s->voices[i]);
    if (s->pcmReferences) {
        if (--*s->pcmReferences == 0) {
            KY_FREE(s->pcm);
            KY_FREE(s->pcmReferences);
        }
    }
    s->pcm = nullptr;
    s->pcmReferences = nullptr;
}

void StreamSourcesRelease(SoundObject* s)
{
    for (int i = 0; i < s->sourceCount; ++i) {
        StreamSoundSource& src = s->sources[i];
        if (src.converter.initialised) SoundConverterClose(&src.converter);
        // Kind 3 reads the caller's stream, which is closed only when this sound was given
        // ownership of it; kinds 0 and 2 own a memory stream over their image.
        if (src.kind == 3) {
            if (s->streamOwned[i] && src.converter.stream.functions.close)
                src.converter.stream.functions.close(src.converter.stream.data);
        } else if (src.stream.data) {
            MemoryStreamDataRelease(src.stream.data);
        }
        KY_FREE(src.image);
        src.image = nullptr;
        src.stream.data = nullptr;
    }
    // Resetting the count makes a repeated release loop over nothing.
    s->sourceCount = 0;
}

void SoundKindsUnregister()
{
    HandleKindUnregister(HandleKindSound);
    HandleKindUnregister(HandleKindSoftSound);
    HandleKindUnregister(HandleKindMusic);
}

}  // namespace

// Both locks are the handle managers' own locks, so the services below walk the sound lists under
// the same lock that guards the kind's handles.
LockRecord* SoundLock() { return &HandleManagers[HandleKindSound].lock; }
LockRecord* SoftSoundLock() { return &HandleManagers[HandleKindSoftSound].lock; }

SoundObject* SoundObjectGet(HandleValue handle, bool acceptLoading)
{
    if (handle < 0 || HandleValueKind(handle) != HandleKindSound) return nullptr;
    auto* s = static_cast<SoundObject*>(HandleResolve(handle));
    // Hides a stream sound that is waiting for its sharers, so callers cannot use or delete it
    // again.
    if (!s || s->deletePending) return nullptr;
    if (!acceptLoading && s->header.loadCount.load() != 0) return nullptr;
    return s;
}

SoftSoundObject* SoftSoundObjectGet(HandleValue handle, bool acceptLoading)
{
    if (handle < 0 || HandleValueKind(handle) != HandleKindSoftSound) return nullptr;
    auto* s = static_cast<SoftSoundObject*>(HandleResolve(handle));
    // Soft sounds have no sharing, so there is no delete-pending case here.
    if (!s) return nullptr;
    if (!acceptLoading && s->header.loadCount.load() != 0) return nullptr;
    return s;
}

int32_t SoundHandleInitHook(void* object)
{
    auto* s = static_cast<SoundObject*>(object);
    std::memset(s->channelVolumes, 0, sizeof(s->channelVolumes));
    s->pan = 0;
    s->frequency = 0;
    s->position3D = Vec3F{0, 0, 0};
    s->velocity3D = Vec3F{0, 0, 0};
    // The -1 values mean no handle; the delete hook only follows sharedOwner when it is 0 or more.
    s->radius3D = 14.0f;
    s->onPlayEndList = 0;
    s->sourceCount = 0;
    s->sharedOwner = -1;
    s->voiceUser = -1;
    return 0;
}

int32_t SoundHandleDeleteHook(void* object)
{
    auto* s = static_cast<SoundObject*>(object);
    const HandleValue self = s->header.handle;
    // The hook can run twice for a stream that had to wait for sharers; the flag keeps stopping
    // and list removal to the first run.
    if (!s->teardownDone) {
        s->teardownDone = 1;
        if (s->voiceKind == 1) StreamSoundPlaybackStop(self);
        else if (s->voices[0].initialised) SoundPlaybackStop(self);
        // Only 3D sounds are on the 3D and playing lists, so the playing node is checked only
        // here.
        if (s->is3D) {
            NodeUnlink(&s->node3D);
            if (s->onPlayingList) NodeUnlink(&s->playingNode);
            s->onPlayingList = 0;
        }
        if (s->onPlayEndList) NodeUnlink(&s->playEndNode);
        s->onPlayEndList = 0;
    }
    // Normal sounds have no sharing and free their voices and PCM at once.
    if (s->voiceKind != 1) {
        NormalSoundVoicesRelease(s);
        return 0;
    }
    // The owner is resolved directly rather than through SoundObjectGet, because that would hide
    // an owner that is itself delete-pending and waiting for this sharer.
    if (s->sharedOwner >= 0 && s->sharedOwner != self) {
        const HandleValue ownerHandle = s->sharedOwner;
        s->sharedOwner = -1;
        auto* owner = static_cast<SoundObject*>(HandleResolve(ownerHandle));
        if (owner) {
            if (owner->voiceUser == self) owner->voiceUser = -1;
            if (owner->sharerCount > 0) --owner->sharerCount;
            // When the last sharer leaves a delete-pending owner, the owner is destroyed here; its
            // hook runs again with teardownDone set and reaches the final release.
            if (owner->deletePending && owner->sharerCount == 0) HandleDestroy(ownerHandle);
        }
    }
    // An owner with sharers is kept: it is marked delete-pending and returns 1, and the last
    // sharer destroys it later.
    if (s->sharerCount > 0) {
        s->deletePending = 1;
        return 1;
    }
    // The stream list node and sources are released only on the final run, once no sharer remains.
    NodeUnlink(&s->streamNode);
    StreamSourcesRelease(s);
    NormalSoundVoicesRelease(s);
    return 0;
}

int32_t SoftSoundDeleteHook(void* object)
{
    auto* s = static_cast<SoftSoundObject*>(object);
    // Data soft sounds own only their sample buffer, while players own a ring, a voice and a place
    // on the player list.
    if (!s->isPlayer) {
        KY_FREE(s->samples);
        s->samples = nullptr;
        return 0;
    }
    RingFree(&s->ring);
    if (s->voice.initialised) VoiceRelease(&s->voice);
    NodeUnlink(&s->playerNode);
    return 0;
}

int32_t SoundIsEngineOwned(void* object)
{
    // A delete-pending stream stays until its last sharer goes.
    auto* s = static_cast<SoundObject*>(object);
    return s->engineOwned || s->deletePending;
}
// Start-up and shutdown run these as a pair: the first pass keeps players and destroys data soft
// sounds, and the second then destroys the players.
int32_t SoftSoundIsPlayer(void* object) { return static_cast<SoftSoundObject*>(object)->isPlayer; }
int32_t SoftSoundIsNotPlayer(void* object) { return static_cast<SoftSoundObject*>(object)->isPlayer ? 0 : 1; }

int SoundSystemStartUp()
{
    SoundSystemStateRecord& st = SoundSystemState;
    // After a failed output start, initialised is 0 but the kinds stay registered, so a new start
    // skips registration and list set-up.
    if (st.initialised.load()) return -1;
    if (st.outputRate == 0) st.outputRate = 44100;
    if (!HandleManagers[HandleKindSound].initialised.load()) {
        HandleKindRegister(HandleKindSound, sizeof(SoundObject), 32768, SoundHandleInitHook, SoundHandleDeleteHook,
                           u"Sound");
        HandleKindRegister(HandleKindSoftSound, sizeof(SoftSoundObject), 8192, nullptr, SoftSoundDeleteHook,
                           u"SoftSound");
        HandleKindRegister(HandleKindMusic, sizeof(MusicObject), 256, MusicHandleInitHook, MusicHandleDeleteHook,
                           u"Music");
        ListsInit();
    }
    SineTableFill();
    // A failure here returns with the kinds registered and initialised still 0, which
    // SoundSystemShutDown handles.
    if (SoundWinStartUp() < 0) return -1;
    SoundListener3D& l = st.listener;
    l = SoundListener3D{};
    l.front[2] = 1.0f;
    l.right[0] = 1.0f;
    l.innerAngle = 2.617994f;
    l.outerAngle = 5.759587f;
    l.innerVolume = 1.0f;
    l.outerVolume = 0.75f;
    // In field order: not engine-owned, not 3D, data kind 0, pitch and speed off with rates 1.0,
    // converter flags 0, vorbisBytesPerSample 2, decoder choice 0.
    st.loadDefaults = SoundLoadParams{0, 0, 0, 0, 1.0f, 0, 1.0f, 0, 2, 0};
    st.initialised = 1;
    // Leftover handles are cleared with the same predicates shutdown uses, so engine-owned and
    // delete-pending sounds survive.
    HandleDestroyAll(HandleKindSound, SoundIsEngineOwned);
    HandleDestroyAll(HandleKindSoftSound, SoftSoundIsPlayer);
    HandleDestroyAll(HandleKindSoftSound, SoftSoundIsNotPlayer);
    return SoundWinThreadStart() < 0 ? -1 : 0;
}

int SoundSystemShutDown()
{
    SoundSystemStateRecord& st = SoundSystemState;
    if (!st.initialised.load()) {
        // A start whose output failed keeps its kinds, so that sound calls
        // still find them; the end takes them away with what they hold.
        if (HandleManagers[HandleKindSound].initialised.load()) SoundKindsUnregister();
        return -1;
    }
    // If the thread does not stop, no handle is touched and the system stays initialised.
    if (SoundWinThreadStop() < 0) return -1;
    HandleDestroyAll(HandleKindSound, SoundIsEngineOwned);
    HandleDestroyAll(HandleKindSoftSound, SoftSoundIsPlayer);
    HandleDestroyAll(HandleKindSoftSound, SoftSoundIsNotPlayer);
    // A null predicate keeps nothing back, so every music handle goes.
    HandleDestroyAll(HandleKindMusic, nullptr);
    MusicWinShutDown();
    // Everything else, the engine's own sounds too; what waits for its
    // sharers goes with the last of them.
    HandleDestroyAll(HandleKindSound, SoundIsDeletePending);
    SoundKindsUnregister();
    // If the output shutdown fails, the kinds are already gone but initialised stays 1.
    if (SoundWinShutDown() < 0) return -1;
    st.initialised = 0;
    return 0;
}

int SoundsPauseResume(int pause)
{
    if (!SoundSystemState.initialised.load() || !SoundBackendReady()) return -1;
    HandleManager& m = HandleManagers[HandleKindSound];
    KY_LOCK_ENTER(&m.lock);
    // Walks every Sound handle of the manager, not only one list, so all sounds pause together.
    for (HandleListNode* n = m.head.next; n && n != &m.tail; n = n->next) {
        auto* s = static_cast<SoundObject*>(n->object);
        for (int i = 0; i < kSoundVoiceMax; ++i) {
            SoundVoice* v = &s->voices[i];
            if (!v->initialised || !VoiceWinExists(v)) continue;
            if (pause) {
                // Skipping an already paused voice keeps the playing state recorded by the first
                // pause.
                if (s->paused[i]) continue;
                const int playing = VoiceWinIsPlaying(v);
                // A voice whose state cannot be read is left unpaused and will not be restarted.
                if (playing < 0) {
                    s->paused[i] = 0;
                    continue;
                }
                s->paused[i] = 1;
                s->wasPlaying[i] = playing;
                if (playing) VoiceStop(v, 1);
            } else {
                // Only voices that were playing when paused restart, with their own loop flag:
                // playing gives paused 1 and wasPlaying 1 and a stop, then resume plays again and
                // clears paused.
                if (s->paused[i] && s->wasPlaying[i]) VoiceWinPlay(v, v->loop);
                s->paused[i] = 0;
            }
        }
    }
    LockLeave(&m.lock);
    return 0;
}

int SoftPlayersPauseResume(int pause)
{
    if (!SoundSystemState.initialised.load() || !SoundBackendReady()) return -1;
    KY_LOCK_ENTER(SoftSoundLock());
    SoundListsRecord& l = SoundSystemState.lists;
    for (HandleListNode* n = l.headPlayer.next; n && n != &l.tailPlayer; n = n->next) {
        auto* p = static_cast<SoftSoundObject*>(n->object);
        SoundVoice* v = &p->voice;
        if (!v->initialised || !VoiceWinExists(v)) continue;
        if (pause) {
            if (p->paused) continue;
            const int playing = VoiceWinIsPlaying(v);
            if (playing < 0) {
                p->paused = 0;
                continue;
            }
            p->paused = 1;
            p->wasPlaying = playing;
            if (playing) VoiceStop(v, 1);
        } else {
            // A player also needs started to be set before resume plays it again.
            if (p->paused && p->wasPlaying && p->started) VoiceWinPlay(v, v->loop);
            p->paused = 0;
        }
    }
    LockLeave(SoftSoundLock());
    return 0;
}

int StoppedSoundsRemove()
{
    if (!SoundBackendReady()) return -1;
    if (!HandleManagers[HandleKindSound].initialised.load()) return 0;
    KY_LOCK_ENTER(SoundLock());
    SoundListsRecord& l = SoundSystemState.lists;
    // After each removal the scan restarts from the head, because NodeUnlink nulls the removed
    // node's next pointer.
    for (bool removed = true; removed;) {
        removed = false;
        for (HandleListNode* n = l.headPlaying.next; n && n != &l.tailPlaying; n = n->next) {
            auto* s = static_cast<SoundObject*>(n->object);
            bool sounding = false;
            for (int i = 0; i < s->voiceCount && !sounding; ++i)
                if (s->voices[i].initialised) {
                    // A voice counts as sounding while its reverb tail check returns 0 or it
                    // reports playing; only sounds with no sounding voice leave the playing list.
                    if (VoiceWinReverbTailCheck(&s->voices[i]) == 0) sounding = true;
                    else if (VoiceIsPlaying(&s->voices[i]) == 1) sounding = true;
                }
            if (!sounding) {
                s->onPlayingList = 0;
                NodeUnlink(&s->playingNode);
                removed = true;
                break;
            }
        }
    }
    LockLeave(SoundLock());
    return 0;
}

int PlayEndDeleteProcess()
{
    if (!SoundBackendReady()) return -1;
    if (!HandleManagers[HandleKindSound].initialised.load()) return 0;
    KY_LOCK_ENTER(SoundLock());
    SoundListsRecord& l = SoundSystemState.lists;
    // HandleDestroy unlinks the play-end node through the delete hook, so the walk restarts after
    // each destroy.
    for (bool removed = true; removed;) {
        removed = false;
        for (HandleListNode* n = l.headPlayEnd.next; n && n != &l.tailPlayEnd; n = n->next) {
            const HandleValue h = n->handle;
            SoundObject* s = SoundObjectGet(h);
            // Stale, loading and delete-pending handles are skipped and stay on the list.
            if (!s) continue;
            bool ended;
            if (s->voiceKind == 1) {
                ended = StreamSoundIsPlaying(h) == 0;
            } else {
                ended = true;
                for (int i = 0; i < s->voiceCount && ended; ++i) {
                    // The first paused voice decides alone: with voice 0 paused while playing, the
                    // sound has not ended, whatever voice 1 does.
                    if (s->paused[i]) {
                        ended = !s->wasPlaying[i];
                        break;
                    }
                    // A missing voice or a playing-state result other than 0, errors included,
                    // keeps the sound alive.
                    if (!VoiceWinExists(&s->voices[i]) || VoiceIsPlaying(&s->voices[i]) != 0) ended = false;
                }
            }
            if (ended) {
                HandleDestroy(h);
                removed = true;
                break;
            }
        }
    }
    LockLeave(SoundLock());
    return 0;
}

int DeleteSoundHandle(HandleValue handle)
{
    // Loading handles may be deleted, but a delete-pending one returns -1 since it already waits
    // for its sharers.
    if (!SoundObjectGet(handle, true)) return -1;
    return HandleDestroy(handle);
}

}  // namespace KyLib
