// Skinning on the CPU, shared by both back ends: every vertex of a list
// blended by its bones (four or eight weights by bone slot, or a weight
// list by bone-table index) in double precision, rounded to floats.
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
// weighted sum over the bones whose weight is not exactly 0.
void Blend(const ModelFrame* frame, const int* bones, const float* weights, int count, double m[3][4])
{
    BoneMatrix(frame, bones[0], m);
    if (weights[0] == 1.0f) return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] *= weights[0];
    for (int k = 1; k < count; ++k) {
        if (weights[k] == 0.0f) continue;
        double b[3][4];
        BoneMatrix(frame, bones[k], b);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) m[r][c] += weights[k] * b[r][c];
    }
}

}  // namespace

void ModelSkinListVertices(const ModelFrame* frame, const ModelBaseTriangleList* list, const void* sourceEntries,
                           const float* positions, uint8_t* out, int stride)
{
    const uint8_t* source = ModelSourceRecords(sourceEntries);
    const int sourceStride = ModelSourceStride(list);
    const int kind = list->vertexKind;
    const int tableSize = frame->baseFrame->boneCount;
    for (int i = 0; i < list->vertexCount; ++i) {
        const uint8_t* record = source + static_cast<size_t>(sourceStride) * i;
        float position[3], normal[3];
        if (positions) std::memcpy(position, positions + 3 * i, 12);
        else std::memcpy(position, record + ModelSourcePositionOffset(kind), 12);
        std::memcpy(normal, record + (kind == 3 ? 16 : 32), 12);
        int bones[8] = {};
        float weights[8] = {};
        int count = 0;
        if (kind == 1 || kind == 2) {
            count = kind == 1 ? 4 : 8;
            for (int k = 0; k < count; ++k) {
                const uint8_t slot = record[(k < 4 ? 44 : 56) + k];
                bones[k] = slot < list->boneCount ? list->boneIndices[slot] : list->boneIndices[0];
            }
            std::memcpy(weights, record, sizeof(float) * count);
        } else {
            for (int k = 0; k < list->weightsPerVertex && k < 8; ++k) {
                int32_t bone;
                std::memcpy(&bone, record + 32 + 8 * k, 4);
                if (k > 0 && bone == -1) break;
                bones[count] = bone;
                std::memcpy(&weights[count], record + 36 + 8 * k, 4);
                ++count;
            }
        }
        // Bone numbers outside the table are the data's fault: such a
        // vertex keeps its place.
        bool valid = count > 0;
        for (int k = 0; k < count; ++k) valid = valid && bones[k] >= 0 && bones[k] < tableSize;
        if (!valid) continue;
        double m[3][4];
        Blend(frame, bones, weights, count, m);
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
