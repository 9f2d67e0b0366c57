/*
 * Reads and converts 3x4 model matrices held as floats or doubles, picked by a global precision
 * setting. The matrices are turned into transposed 4x4 form, used to transform points and made
 * into shader rows, and they set outline widths. In double mode the shader rows are multiplied by
 * the view matrix unless drawing for shadows.
 */
#include "model/KyModelMatrix.h"

#include <cmath>
#include <cstring>

#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"

namespace KyLib {

// Nonzero selects the d members of ModelMatrixRecord, zero the f members; every function below
// branches on it.
int ModelDoubleMatrixMode() { return DrawSettings.modelPrecision; }

float (*Mat34DoubleToFloat(Mat34F out, const Mat34D in))[4]
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = static_cast<float>(in[r][c]);
    return out;
}

// Transposes: column i of the 3x4 becomes row i of the 4x4, and the fourth column becomes 0,0,0,1,
// so translation ends up in row 3.
void Mat34FloatToMat44(Mat4F* out, const Mat34F in)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) out->m[i][j] = in[j][i];
        out->m[i][3] = i == 3 ? 1.0f : 0.0f;
    }
}

void Mat34ToMat44(Mat4F* out, const ModelMatrixRecord* in)
{
    if (!ModelDoubleMatrixMode()) {
        Mat34FloatToMat44(out, in->f);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) out->m[i][j] = static_cast<float>(in->d[j][i]);
        out->m[i][3] = i == 3 ? 1.0f : 0.0f;
    }
}

// The reverse layout: the first three columns of the 4x4 become the rows, and its fourth column is
// dropped.
double (*Mat44DoubleToMat34Double(Mat34D out, const Mat4D* in))[4]
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = in->m[c][r];
    return out;
}

// Rows are affine transforms with an implied 0,0,0,1 row; the result applies a first, then b. It
// is built in a temporary, so out may be a or b.
void Mat34DoubleMultiply(Mat34D out, const Mat34D a, const Mat34D b)
{
    double result[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) result[r][c] = b[r][0] * a[0][c] + b[r][1] * a[1][c] + b[r][2] * a[2][c];
        result[r][3] = b[r][0] * a[0][3] + b[r][1] * a[1][3] + b[r][2] * a[2][3] + b[r][3];
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = result[r][c];
}

Vec3F Mat34TransformPoint(const ModelMatrixRecord* m, float x, float y, float z)
{
    float out[3];
    if (ModelDoubleMatrixMode()) {
        for (int r = 0; r < 3; ++r)
            out[r] = static_cast<float>(m->d[r][0] * x + m->d[r][1] * y + m->d[r][2] * z + m->d[r][3]);
    } else {
        for (int r = 0; r < 3; ++r) out[r] = m->f[r][0] * x + m->f[r][1] * y + m->f[r][2] * z + m->f[r][3];
    }
    return {out[0], out[1], out[2]};
}

int ModelShadowFlag()
{
    // 1 only in double mode while any of shadow slots 0 to 2 is in use.
    if (!ModelDoubleMatrixMode()) return 0;
    for (int slot = 0; slot < 3; ++slot)
        if (ShadowMapUseSlot(slot) != 0) return 1;
    return 0;
}

void ModelMatrixRowsForShader(const ModelMatrixRecord* m, int shadow, float out[3][4])
{
    if (!ModelDoubleMatrixMode()) {
        std::memcpy(out, m->f, sizeof m->f);
        return;
    }
    if (shadow) {
        Mat34DoubleToFloat(out, m->d);
        return;
    }
    double view[3][4], product[3][4];
    Mat44DoubleToMat34Double(view, &DrawSettings.view);
    // View applied after the model matrix.
    Mat34DoubleMultiply(product, m->d, view);
    Mat34DoubleToFloat(out, product);
}

float ModelOutlineWidth(const ModelMesh* mesh)
{
    const ModelMaterial* material = mesh->material;
    float width = material->outlineWidth;
    const ModelMatrixRecord& world = mesh->frame->world;
    const bool doubles = ModelDoubleMatrixMode() != 0;
    const Vec3D origin = doubles ? Vec3D{world.d[0][3], world.d[1][3], world.d[2][3]}
                                 : Vec3D{world.f[0][3], world.f[1][3], world.f[2][3]};
    const Mat4D& view = DrawSettings.view;
    const Vec3D side{origin.x + width * view.m[0][0], origin.y + width * view.m[1][0], origin.z + width * view.m[2][0]};
    const double d = std::fabs(WorldPosToScreen(origin).x - WorldPosToScreen(side).x);
    double minimum = material->outlineMinWidth;
    if (minimum < 1e-7) minimum = 1.125;
    // A span below 1e-8 multiplies the width by 1e7 in place of dividing by it.
    if (minimum > d) width = d < 1e-8 ? width * 1e7f : static_cast<float>(minimum / d) * width;
    return width;
}

}  // namespace KyLib
