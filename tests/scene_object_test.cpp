/*
 * Exercises object trees through their whole life: creation, deep copy, normals, flipping,
 * scaling, material assignment and release. Most cases build a small triangle, hang further
 * objects in scattered child slots, run one operation on the root and then check both root and
 * descendants. Faces refer to vertices by pointer into their own object's array, so copying has to
 * redirect them. Each test releases its trees through freeObject on the root, which takes the
 * children with it.
 */
#include <gtest/gtest.h>
#include <veldo/scene/object.h>

#include <cstdint>
#include <limits>
#include <span>

namespace veldo {
namespace {

// A unit right triangle (0,0,0), (1,0,0), (0,1,0) with distinct texture
// coordinates per corner.
Object* triangle() {
  // Corners run counter-clockwise seen from +z, so the computed normal is (0,0,1), the value the
  // normal and flip tests rely on.
  Object* o = newObject(3, 1);
  o->vertices[1].x = 1.0;
  o->vertices[2].y = 1.0;
  Face& f = o->faces[0];
  for (int k = 0; k < 3; ++k) {
    f.vertices[k] = &o->vertices[k];
    f.texU[k] = 100 * (k + 1);
    f.texV[k] = -7 * (k + 1);
  }
  return o;
}

// Makes a recognisable pointer with no material behind it. The tests only compare it, so the
// object functions used on such faces must neither dereference nor release it.
Material* fakeMaterial(uintptr_t tag) {
  return reinterpret_cast<Material*>(tag);
}

TEST(SceneObject, NewObjectDefaults) {
  Object* empty = newObject(0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->vertices, nullptr);
  EXPECT_EQ(empty->faces, nullptr);
  EXPECT_EQ(empty->cullBackfaces, 1);
  EXPECT_EQ(empty->lightBackfaces, 0);
  for (Object* c : empty->children) EXPECT_EQ(c, nullptr);
  EXPECT_EQ(empty->posX + empty->posY + empty->posZ + empty->rotX + empty->rotY + empty->rotZ, 0.0);
  freeObject(empty);

  Object* o = newObject(4, 2);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->vertexCount, 4u);
  EXPECT_EQ(o->faceCount, 2u);
  EXPECT_EQ(o->faces[1].material, nullptr);
  EXPECT_EQ(o->vertices[3].z, 0.0);
  freeObject(o);
}

TEST(SceneObject, CopyRebasesCornersAndKeepsChildSlots) {
  Object* src = triangle();
  src->faces[0].vertices[0] = &src->vertices[2];  // index pattern 2, 1, 2
  src->faces[0].vertices[2] = &src->vertices[2];
  src->faces[0].material = fakeMaterial(0x40);
  // Set to a nonzero value because a copy starts with flatShade at 0 instead of inheriting it.
  src->faces[0].flatShade = 0.75;
  src->posY = 3.0;
  src->rotZ = 45.0;
  src->lightBackfaces = 1;
  src->cullBackfaces = 0;
  src->children[0] = triangle();
  src->children[5] = triangle();
  src->children[5]->children[15] = newObject(1, 0);

  Object* copy = copyObject(src);
  ASSERT_NE(copy, nullptr);
  // Corners keep their index, not their address: source corner 0 pointed at source vertex 2, so
  // the copy's must point at its own vertex 2.
  EXPECT_EQ(copy->faces[0].vertices[0], &copy->vertices[2]);
  EXPECT_EQ(copy->faces[0].vertices[1], &copy->vertices[1]);
  EXPECT_EQ(copy->faces[0].vertices[2], &copy->vertices[2]);
  EXPECT_EQ(copy->faces[0].material, fakeMaterial(0x40));
  EXPECT_EQ(copy->faces[0].flatShade, 0.0);
  EXPECT_EQ(copy->faces[0].texU[2], 300);
  EXPECT_EQ(copy->faces[0].texV[1], -14);
  EXPECT_EQ(copy->posY, 3.0);
  EXPECT_EQ(copy->rotZ, 45.0);
  EXPECT_EQ(copy->lightBackfaces, 1);
  EXPECT_EQ(copy->cullBackfaces, 0);
  for (int slot = 0; slot < objectChildSlots; ++slot) {
    if (slot == 0 || slot == 5) {
      ASSERT_NE(copy->children[slot], nullptr);
      EXPECT_NE(copy->children[slot], src->children[slot]);
      EXPECT_EQ(copy->children[slot]->faces[0].vertices[1], &copy->children[slot]->vertices[1]);
    } else {
      EXPECT_EQ(copy->children[slot], nullptr);
    }
  }
  ASSERT_NE(copy->children[5]->children[15], nullptr);
  EXPECT_EQ(copy->children[5]->children[15]->vertexCount, 1u);

  // The copy owns everything it points at: it survives the source, and
  // releasing both releases every record once (checked under the sanitizers).
  freeObject(src);
  // Read after the source is gone, so a child or corner still pointing into the source would be a
  // use after free here. Corner 0 leads to vertex 2, whose y is 1.
  EXPECT_EQ(copy->children[0]->vertices[1].x, 1.0);
  EXPECT_EQ(copy->faces[0].vertices[0]->y, 1.0);
  freeObject(copy);
}

TEST(SceneObject, RecomputeNormals) {
  Object* o = triangle();
  o->children[3] = newObject(2, 0);  // vertices, no faces
  // A stale normal on a vertex that no face uses must be cleared to zero, not left as it was.
  o->children[3]->vertices[0].nx = 5.0;
  o->children[4] = newObject(0, 0);  // nothing at all
  o->children[4]->children[0] = triangle();
  recomputeNormals(o);
  const Face& f = o->faces[0];
  EXPECT_EQ(f.nx, 0.0);
  EXPECT_EQ(f.ny, 0.0);
  EXPECT_EQ(f.nz, 1.0);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(o->vertices[i].nz, 1.0);
  EXPECT_EQ(o->children[3]->vertices[0].nx, 0.0);
  EXPECT_EQ(o->children[4]->children[0]->faces[0].nz, 1.0);
  freeObject(o);
}

TEST(SceneObject, RecomputeNormalsDegenerateAndShared) {
  // Face 0 is collinear, face 1 uses vertex 0 twice, vertex 3 is unused.
  Object* o = newObject(4, 2);
  o->vertices[1].x = 1.0;
  o->vertices[2].x = 2.0;
  o->vertices[3].z = 9.0;
  o->vertices[3].nx = 1.0;
  o->faces[0].vertices[0] = &o->vertices[0];
  o->faces[0].vertices[1] = &o->vertices[1];
  o->faces[0].vertices[2] = &o->vertices[2];
  o->faces[1].vertices[0] = &o->vertices[0];
  o->faces[1].vertices[1] = &o->vertices[0];
  o->faces[1].vertices[2] = &o->vertices[1];
  // Stale value again: a face without area must have its normal overwritten with zero.
  o->faces[0].nx = 4.0;
  recomputeNormals(o);
  EXPECT_EQ(o->faces[0].nx, 0.0);
  EXPECT_EQ(o->faces[0].nz, 0.0);
  // Neither face has a direction to contribute, so the sums stay zero and must come out as zero,
  // not as the NaN that dividing by a zero length would give.
  for (const Vertex& v : std::span(o->vertices, 4)) {
    EXPECT_EQ(v.nx, 0.0);
    EXPECT_EQ(v.ny, 0.0);
    EXPECT_EQ(v.nz, 0.0);
  }
  freeObject(o);
}

TEST(SceneObject, RecomputeNormalsWeightsFacesEqually) {
  // A small face in the xy plane and a large one in the xz plane share
  // vertex 0: its normal is the normalised sum of the two unit normals.
  Object* o = newObject(5, 2);
  o->vertices[1].x = 0.1;
  o->vertices[2].y = 0.1;
  o->vertices[3].x = 10.0;
  o->vertices[4].z = -10.0;
  int corners[2][3] = {{0, 1, 2}, {0, 3, 4}};
  for (int f = 0; f < 2; ++f) {
    for (int k = 0; k < 3; ++k) o->faces[f].vertices[k] = &o->vertices[corners[f][k]];
  }
  // The cross products are (0,0,0.01) and (0,100,0). Reduced to unit length first, they sum to
  // (0,1,1), which normalises to 0.7071 in y and z; weighting by area would give almost exactly
  // (0,1,0).
  recomputeNormals(o);
  EXPECT_EQ(o->faces[1].ny, 1.0);
  EXPECT_NEAR(o->vertices[0].ny, 0.7071067811865475, 1e-15);
  EXPECT_NEAR(o->vertices[0].nz, 0.7071067811865475, 1e-15);
  freeObject(o);
}

TEST(SceneObject, FlipTwiceRestoresAndCoordinatesTravelWithCorners) {
  Object* o = triangle();
  o->children[2] = triangle();
  recomputeNormals(o);
  Vertex* before[3] = {o->faces[0].vertices[0], o->faces[0].vertices[1], o->faces[0].vertices[2]};

  // Flipping swaps corners 1 and 2 and negates face and vertex normals. Corner 0 stays put, so a
  // second flip restores the original order exactly.
  flipObject(o);
  const Face& f = o->faces[0];
  EXPECT_EQ(f.vertices[0], before[0]);
  EXPECT_EQ(f.vertices[1], before[2]);
  EXPECT_EQ(f.vertices[2], before[1]);
  EXPECT_EQ(f.texU[1], 300);  // corner 2's coordinates moved with it
  EXPECT_EQ(f.texV[1], -21);
  EXPECT_EQ(f.texU[2], 200);
  EXPECT_EQ(f.texV[2], -14);
  EXPECT_EQ(f.nz, -1.0);
  EXPECT_EQ(o->vertices[1].nz, -1.0);
  EXPECT_EQ(o->children[2]->faces[0].nz, -1.0);

  flipObject(o);
  EXPECT_EQ(f.vertices[1], before[1]);
  EXPECT_EQ(f.vertices[2], before[2]);
  EXPECT_EQ(f.texU[1], 200);
  EXPECT_EQ(f.texU[2], 300);
  EXPECT_EQ(f.nz, 1.0);
  EXPECT_EQ(o->vertices[1].nz, 1.0);
  EXPECT_EQ(o->children[2]->faces[0].nz, 1.0);
  freeObject(o);
}

TEST(SceneObject, ScaleTexCoordsTruncatesTowardZero) {
  Object* o = triangle();
  o->children[1] = triangle();
  Face& f = o->faces[0];
  f.texU[0] = 3;
  f.texV[0] = -3;
  f.texU[1] = 65536;
  f.texV[1] = 0x7FFFFFFF;
  // Halving 3 and -3 gives 1.5 and -1.5, which become 1 and -1; rounding down would give -2 for
  // the second. 0x7FFFFFFF halves to 1073741823.5 and loses its fraction.
  scaleTexCoords(o, 0.5, 0.5);
  EXPECT_EQ(f.texU[0], 1);
  EXPECT_EQ(f.texV[0], -1);
  EXPECT_EQ(f.texU[1], 32768);
  EXPECT_EQ(f.texV[1], 0x3FFFFFFF);
  EXPECT_EQ(o->children[1]->faces[0].texU[2], 150);

  // Beyond the 32-bit range a coordinate keeps its value modulo 2^32, so it
  // still names the same texel; something that is not a number becomes 0.
  f.texU[0] = 0x40000001;
  f.texV[0] = 5;
  // 0x40000001 times 4 is 0x100000004, whose low 32 bits are 4. Converting such a product or a NaN
  // directly to a 32-bit integer is undefined in C++, so both need explicit handling.
  scaleTexCoords(o, 4.0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(f.texU[0], 4);
  EXPECT_EQ(f.texV[0], 0);
  freeObject(o);
}

TEST(SceneObject, ReshapeOperationsReachTheWholeTree) {
  Object* o = triangle();
  o->children[15] = triangle();
  Object* child = o->children[15];

  // The offset goes into the vertices of every object in the tree, not into posX, posY and posZ.
  // Later steps build on these positions.
  EXPECT_EQ(moveObject(o, 1.0, 2.0, 3.0), o);
  EXPECT_EQ(o->posX + o->posY + o->posZ, 0.0);
  EXPECT_EQ(child->vertices[1].x, 2.0);
  EXPECT_EQ(child->vertices[1].z, 3.0);

  EXPECT_EQ(scaleObject(o, 2.0), o);
  EXPECT_EQ(child->vertices[1].x, 4.0);
  // Root vertex 2 started at y = 1, moved to 3 and doubled to 6, so scaling works about the
  // object's origin.
  EXPECT_EQ(o->vertices[2].y, 6.0);

  recomputeNormals(o);
  EXPECT_EQ(stretchObject(o, 1.0, 1.0, 0.5, 0), o);
  // The child's z was 3 after the move and 6 after scaling; the factor 0.5 brings it back to 3.
  EXPECT_EQ(child->vertices[0].z, 3.0);
  EXPECT_EQ(child->faces[0].nz, 1.0);  // normals untouched without recalc

  // Tilt the child's triangle, then stretch it flat again with normals.
  child->vertices[1].z = 4.0;
  stretchObject(o, 1.0, 1.0, 0.0, 1);
  EXPECT_EQ(child->vertices[1].z, 0.0);
  EXPECT_EQ(child->faces[0].nz, 1.0);
  EXPECT_EQ(child->vertices[0].nz, 1.0);
  freeObject(o);
}

TEST(SceneObject, AssignMaterialRecursesOnlyWhenAsked) {
  Object* o = triangle();
  o->children[7] = triangle();
  // With a last argument of 0 only the root's faces change, and the child keeps the null material
  // it was created with.
  assignMaterial(o, fakeMaterial(0x10), 0);
  EXPECT_EQ(o->faces[0].material, fakeMaterial(0x10));
  EXPECT_EQ(o->children[7]->faces[0].material, nullptr);
  assignMaterial(o, fakeMaterial(0x20), 1);
  EXPECT_EQ(o->faces[0].material, fakeMaterial(0x20));
  EXPECT_EQ(o->children[7]->faces[0].material, fakeMaterial(0x20));
  freeObject(o);
}

TEST(SceneObject, DeepChainsDoNotExhaustTheStack) {
  // A mesh file may chain very many meshes through slot 0.
  Object* root = triangle();
  Object* last = root;
  // Builds a chain 200,000 objects deep. Recursing once per level would need as many nested stack
  // frames, so normals, scaling, copying and freeing must all walk the tree without depending on
  // call depth.
  for (int i = 0; i < 200000; ++i) {
    last->children[0] = newObject(1, 0);
    last = last->children[0];
  }
  recomputeNormals(root);
  scaleObject(root, 2.0);
  Object* copy = copyObject(root);
  ASSERT_NE(copy, nullptr);
  // The root goes first, so the copied chain must be complete and independent for the second
  // release to work.
  freeObject(root);
  freeObject(copy);
}

}  // namespace
}  // namespace veldo
