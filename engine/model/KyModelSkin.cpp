// Skinning on the CPU, shared by both back ends: every vertex of a list
// blended by its bones (four or eight weights by bone slot, or a weight
// list of any length by bone-table index) in double precision, rounded to
// floats.
#include <algorithm>
#include <cstring>

#include "model/KyModelBlocks.h"
#include "model/KyModelMatrix.h"

namespace KyLib {
namespace {

// A bone-table matrix of the current mode, as doubles.
void BoneMatrix(const ModelFrame* frame, int bone, double out[3][4])
{
    const ModelMatrixRecord* m = frame->boneTable[bone];
    const bool doubles = ModelDoubleMatrixMode() != 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = doubles ? m->d[r][c] : static_cast<double>(m->f[r][c]);
}

// M := the first bone's matrix when its weight is exactly 1, else the
// weighted sum over the bones whose weight is not exactly 0. pair(k, bone,
// weight) gives the k-th of the count bones.
template <class Pair>
void Blend(const ModelFrame* frame, int count, const Pair& pair, double m[3][4])
{
    int bone = 0;
    float weight = 0;
    pair(0, &bone, &weight);
    BoneMatrix(frame, bone, m);
    if (weight == 1.0f) return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] *= weight;
    for (int k = 1; k < count; ++k) {
        pair(k, &bone, &weight);
        if (weight == 0.0f) continue;
        double b[3][4];
        BoneMatrix(frame, bone, b);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) m[r][c] += weight * b[r][c];
    }
}

// Pair k of a weight-list record: bone-table index and weight.
void ListPair(const uint8_t* record, int k, int* bone, float* weight)
{
    int32_t index;
    std::memcpy(&index, record + 32 + 8 * k, 4);
    std::memcpy(weight, record + 36 + 8 * k, 4);
    *bone = index;
}

}  // namespace

void ModelSkinListVertices(const ModelFrame* frame, const ModelBaseTriangleList* list, const void* sourceEntries,
                           const float* positions, uint8_t* out, int stride)
{
    const uint8_t* source = ModelSourceRecords(sourceEntries);
    const int sourceStride = ModelSourceStride(list);
    const int kind = list->vertexKind;
    const int tableSize = frame->baseFrame->boneCount;
    // A weight list holds every pair its record has room for, up to the
    // list's longest.
    const int listPairs = kind == 3 ? std::min(list->weightsPerVertex, (sourceStride - 32) / 8) : 0;
    for (int i = 0; i < list->vertexCount; ++i) {
        const uint8_t* record = source + static_cast<size_t>(sourceStride) * i;
        float position[3], normal[3];
        if (positions) std::memcpy(position, positions + 3 * i, 12);
        else std::memcpy(position, record + ModelSourcePositionOffset(kind), 12);
        std::memcpy(normal, record + (kind == 3 ? 16 : 32), 12);
        // Bone numbers outside the table are the data's fault: such a
        // vertex keeps its place.
        double m[3][4];
        if (kind == 1 || kind == 2) {
            const int count = kind == 1 ? 4 : 8;
            int bones[8];
            float weights[8];
            bool valid = true;
            for (int k = 0; k < count; ++k) {
                const uint8_t slot = record[(k < 4 ? 44 : 56) + k];
                bones[k] = slot < list->boneCount ? list->boneIndices[slot] : list->boneIndices[0];
                valid = valid && bones[k] >= 0 && bones[k] < tableSize;
            }
            if (!valid) continue;
            std::memcpy(weights, record, sizeof(float) * count);
            Blend(
                frame, count, [&](int k, int* bone, float* weight) { *bone = bones[k], *weight = weights[k]; }, m);
        } else {
            // The list of a vertex ends at its first bone index -1 after
            // the first pair.
            int count = 0;
            bool valid = listPairs > 0;
            for (int k = 0; k < listPairs && valid; ++k, ++count) {
                int bone;
                float weight;
                ListPair(record, k, &bone, &weight);
                if (k > 0 && bone == -1) break;
                valid = bone >= 0 && bone < tableSize;
            }
            if (!valid) continue;
            Blend(
                frame, count, [&](int k, int* bone, float* weight) { ListPair(record, k, bone, weight); }, m);
        }
        float skinned[6];
        for (int r = 0; r < 3; ++r) {
            skinned[r] =
                static_cast<float>(m[r][0] * position[0] + m[r][1] * position[1] + m[r][2] * position[2] + m[r][3]);
            skinned[3 + r] = static_cast<float>(m[r][0] * normal[0] + m[r][1] * normal[1] + m[r][2] * normal[2]);
        }
        std::memcpy(out + static_cast<size_t>(stride) * i, skinned, sizeof skinned);
    }
}

}  // namespace KyLib
