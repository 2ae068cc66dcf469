/*
 * Draws collision models with immediate-mode OpenGL. Boxes, spheres and meshes of both record
 * versions go through shared helpers, coloured by surface material or, in drawMap, by one fixed
 * red. draw() sets the state with beginParts and then emits the chosen parts, while compile()
 * records draw() into a display list. drawBounds is a separate path that outlines the header's
 * circle and box. Everything except the colour lookups needs a current GL context, and state set
 * by one helper carries over to the next, so the order of calls matters.
 */
#include "CCOLDraw.h"
#include "CCOL.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace {

// Both ends are inclusive; a single material has first equal to last.
struct ColourRange {
    int first, last;
    std::uint8_t r, g, b;
};

// Colours for version 1 faces and for the boxes and spheres of both versions, so an edit here also
// changes how version 3 models look.
constexpr ColourRange kColours1[] = {
    {1, 1, 150, 150, 150},   {2, 2, 0, 255, 0},       {34, 34, 0, 255, 0},     {3, 3, 128, 128, 64},
    {16, 16, 128, 128, 64},  {4, 4, 54, 54, 27},      {5, 5, 54, 54, 64},      {6, 6, 128, 128, 128},
    {8, 8, 128, 128, 128},   {10, 15, 128, 128, 128}, {7, 7, 128, 128, 255},   {9, 9, 128, 0, 0},
    {18, 18, 255, 206, 157}, {33, 33, 255, 206, 157}, {19, 19, 0, 0, 255},     {20, 22, 176, 57, 0},
    {23, 24, 192, 192, 192}, {27, 28, 192, 192, 192}, {30, 30, 192, 192, 192}, {25, 25, 0, 215, 54},
    {26, 26, 51, 117, 51},   {32, 32, 255, 0, 0},
};

// Used for version 3 faces only. The same number means another colour here: material 1 is 180,
// 200, 200, but 150, 150, 150 in the table above.
constexpr ColourRange kColours3[] = {
    {1, 1, 180, 200, 200},   {2, 2, 210, 210, 210},   {5, 5, 210, 210, 210},   {7, 7, 210, 210, 210},
    {3, 3, 220, 220, 220},   {178, 178, 220, 220, 220}, {4, 4, 200, 200, 200}, {51, 51, 200, 200, 200},
    {6, 6, 128, 128, 128},   {88, 89, 128, 128, 128}, {161, 161, 128, 128, 128}, {8, 8, 0, 255, 255},
    {9, 11, 0, 255, 0},      {20, 20, 0, 255, 0},     {80, 81, 0, 255, 0},     {12, 14, 167, 240, 15},
    {82, 84, 167, 240, 15},  {15, 17, 0, 128, 0},     {18, 18, 147, 147, 147}, {19, 19, 128, 0, 0},
    {21, 21, 128, 128, 64},  {38, 38, 128, 128, 64},  {90, 90, 128, 128, 64},  {22, 22, 179, 0, 0},
    {23, 23, 0, 200, 0},     {24, 24, 173, 165, 166}, {25, 26, 192, 143, 129}, {27, 27, 198, 148, 136},
    {28, 28, 255, 128, 64},  {73, 74, 255, 128, 64},  {29, 29, 255, 150, 100}, {75, 75, 255, 150, 100},
    {30, 30, 252, 225, 143}, {33, 34, 252, 225, 143}, {76, 76, 252, 225, 143}, {79, 79, 252, 225, 143},
    {31, 31, 250, 205, 71},  {77, 77, 250, 205, 71},  {32, 32, 255, 177, 140}, {78, 78, 255, 177, 140},
    {35, 35, 164, 162, 157}, {36, 36, 91, 90, 85},    {37, 37, 100, 90, 85},   {39, 39, 0, 128, 255},
    {40, 40, 255, 255, 0},   {41, 41, 0, 180, 0},     {42, 42, 128, 64, 0},    {43, 44, 128, 128, 0},
    {61, 61, 128, 128, 0},   {85, 86, 128, 128, 0},   {45, 47, 174, 174, 255}, {48, 49, 255, 255, 200},
    {69, 69, 255, 255, 200}, {50, 50, 255, 0, 0},     {57, 57, 255, 0, 0},     {59, 60, 255, 0, 0},
    {87, 87, 255, 0, 0},     {52, 52, 255, 0, 128},   {53, 56, 192, 192, 192}, {58, 58, 0, 0, 255},
    {64, 65, 120, 120, 120}, {66, 66, 120, 120, 200}, {67, 68, 64, 128, 128},  {70, 70, 157, 71, 0},
    {72, 72, 157, 71, 0},    {71, 71, 255, 128, 128}, {171, 171, 200, 0, 0},
};

template <std::size_t N>
SurfaceRGB lookUp(const ColourRange (&table)[N], int material)
{
    // The first matching range wins; the ranges do not overlap, so their order is free. In the
    // first table material 21 falls in 20 to 22 and gives 176, 57, 0, while 17 is in no range and
    // gets the grey below.
    for (const ColourRange& range : table) {
        if (material >= range.first && material <= range.last)
            return {range.r, range.g, range.b};
    }
    return {100, 100, 100};
}

void setColour(const SurfaceRGB& c)
{
    glColor3ub(c[0], c[1], c[2]);
}

// Truncates just as CCOL3Vertex::toVector does, from which the normals were computed, so the two
// must change together: 300 becomes 2 and -300 becomes -2.
void vertex3(const CCOL3Vertex& v)
{
    // Stored in 1/128 units; whole numbers only, truncated toward zero.
    glVertex3d(double(v.x / 128), double(v.y / 128), double(v.z / 128));
}

void beginParts(bool normalize)
{
    glColor4f(1, 1, 1, 1);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    // drawSpheres pushes and pops the current matrix stack, which has to be the modelview one.
    glMatrixMode(GL_MODELVIEW);
    glFrontFace(GL_CW);
    // Averaged vertex normals can be shorter than one unit; GL_NORMALIZE rescales them before
    // lighting. Nothing set in this function is put back after drawing.
    if (normalize)
        glEnable(GL_NORMALIZE);
}

void drawSpheres(const std::vector<CCOLSphere>& spheres, std::size_t count, const SurfaceRGB* fixed)
{
    // gluSphere winds its outer faces counter-clockwise, unlike the clockwise setting of
    // beginParts. The new setting stays for whatever is drawn next.
    glFrontFace(GL_CCW);
    // The count comes from the file's fields and the list may be shorter, so the smaller one
    // bounds the loop.
    count = std::min(count, spheres.size());
    for (std::size_t i = 0; i < count; ++i) {
        const CCOLSphere& s = spheres[i];
        setColour(fixed ? *fixed : surfaceColour(s.surface[0]));
        glPushMatrix();
        glTranslatef(s.centre.x, s.centre.y, s.centre.z);
        drawCollisionSphere(s.radius, 5, 5);
        glPopMatrix();
    }
}

// Version 1 passes the minimum corner first, version 3 the maximum.
void drawBoxes(const std::vector<CCOLBox>& boxes, std::size_t count, bool maxFirst, const SurfaceRGB* fixed)
{
    count = std::min(count, boxes.size());
    for (std::size_t i = 0; i < count; ++i) {
        const CCOLBox& b = boxes[i];
        setColour(fixed ? *fixed : surfaceColour(b.surface[0]));
        const TVector3f& first = maxFirst ? b.max : b.min;
        const TVector3f& second = maxFirst ? b.min : b.max;
        drawCollisionBox(first.x, first.y, first.z, second.x, second.y, second.z);
    }
}

void drawMesh1(const CCOLLModel& m, const SurfaceRGB* fixed)
{
    const std::size_t faces = std::min<std::size_t>(m.faceCount, m.faces.size());
    glBegin(GL_TRIANGLES);
    for (std::size_t i = 0; i < faces; ++i) {
        const CCOLFace& f = m.faces[i];
        // The whole triangle is skipped before any vertex is sent. GL_TRIANGLES groups vertices by
        // threes, so leaving out a single one would shift all later triangles.
        if (f.a >= m.vertices.size() || f.b >= m.vertices.size() || f.c >= m.vertices.size())
            continue;
        setColour(fixed ? *fixed : surfaceColour(f.surface[0]));
        for (std::uint32_t index : {f.a, f.b, f.c}) {
            // The normal goes first because glVertex takes the normal and colour current at that
            // moment.
            if (index < m.normals.size())
                glNormal3f(m.normals[index].x, m.normals[index].y, m.normals[index].z);
            const TVector3f& v = m.vertices[index];
            glVertex3f(v.x, v.y, v.z);
        }
    }
    glEnd();
}

void drawMesh3(const std::vector<CCOL3Face>& faceList, std::size_t count, const std::vector<CCOL3Vertex>& vertices,
               const std::vector<TVector3f>* normals, const SurfaceRGB* fixed)
{
    count = std::min(count, faceList.size());
    glBegin(GL_TRIANGLES);
    for (std::size_t i = 0; i < count; ++i) {
        const CCOL3Face& f = faceList[i];
        if (f.a >= vertices.size() || f.b >= vertices.size() || f.c >= vertices.size())
            continue;
        setColour(fixed ? *fixed : surfaceColour3(f.material));
        for (std::uint16_t index : {f.a, f.b, f.c}) {
            // The shadow mesh passes null here and is drawn with whatever normal was set last.
            if (normals && index < normals->size())
                glNormal3f((*normals)[index].x, (*normals)[index].y, (*normals)[index].z);
            vertex3(vertices[index]);
        }
    }
    glEnd();
}

// The dashed circle: 360 points paired into one-degree segments.
void drawCircle(float radius)
{
    glBegin(GL_LINES);
    // GL_LINES joins points 0 and 1, then 2 and 3, and leaves 1 to 2 open, which gives 180 dashes.
    // The factor turns degrees into radians.
    for (int i = 0; i < 360; ++i) {
        const double angle = i * 0.0174532925;
        glVertex3f(float(std::cos(angle) * radius), float(std::sin(angle) * radius), 0);
    }
    glEnd();
}

void boundsCircle(const TVector3f& centre, float radius, bool greenFirst)
{
    glPushMatrix();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glTranslatef(centre.x, centre.y, centre.z);
    if (greenFirst)
        glColor3f(0, 1, 0);
    // Where colour material is enabled, glColor now feeds the emission, so the outline shows its
    // colour regardless of lights. It stays that way until boundsBox, which has to follow.
    glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION);
    glColor3f(0, 1, 0);
    glLineWidth(2);
    drawCircle(radius);
    // Undoes the translation only: the box corners are in model coordinates, not relative to the
    // centre.
    glPopMatrix();
}

void boundsBox(const TVector3f& min, const TVector3f& max)
{
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    drawCollisionBox(min.x, min.y, min.z, max.x, max.y, max.z);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glLineWidth(1);
    // Black is set while glColor still feeds the emission, which clears the glow. Switching back
    // to ambient and diffuse first would leave the emission red for later drawing.
    glColor3f(0, 0, 0);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_BLEND);
}

// A list made earlier is reused while it still exists: compiling again would leak it, and
// scene lists may already call it by name.
bool hasList(std::uint8_t compiled, std::uint32_t list)
{
    // glGenLists returns 0 on failure, and 0 is never a valid list, so the next compile tries
    // again. The same happens when GL no longer knows the list.
    return compiled && list != 0 && glIsList(list);
}

const SurfaceRGB kRed = {255, 0, 0};

} // namespace

SurfaceRGB surfaceColour(int material)
{
    return lookUp(kColours1, material);
}

SurfaceRGB surfaceColour3(int material)
{
    return lookUp(kColours3, material);
}

// With the larger corner first, the normals point outwards and the quads run counter-clockwise
// seen from outside. With the smaller corner first, the face with normal +z lies at the low z: for
// a box from 0 to 2 it sits at z = 0.
void drawCollisionBox(float x1, float y1, float z1, float x0, float y0, float z0)
{
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    glVertex3f(x0, y0, z1);
    glVertex3f(x1, y0, z1);
    glVertex3f(x1, y1, z1);
    glVertex3f(x0, y1, z1);
    glNormal3f(0, 0, -1);
    glVertex3f(x0, y0, z0);
    glVertex3f(x0, y1, z0);
    glVertex3f(x1, y1, z0);
    glVertex3f(x1, y0, z0);
    glNormal3f(0, 1, 0);
    glVertex3f(x0, y1, z0);
    glVertex3f(x0, y1, z1);
    glVertex3f(x1, y1, z1);
    glVertex3f(x1, y1, z0);
    glNormal3f(0, -1, 0);
    glVertex3f(x0, y0, z0);
    glVertex3f(x1, y0, z0);
    glVertex3f(x1, y0, z1);
    glVertex3f(x0, y0, z1);
    glNormal3f(1, 0, 0);
    glVertex3f(x1, y0, z0);
    glVertex3f(x1, y1, z0);
    glVertex3f(x1, y1, z1);
    glVertex3f(x1, y0, z1);
    glNormal3f(-1, 0, 0);
    glVertex3f(x0, y0, z0);
    glVertex3f(x0, y0, z1);
    glVertex3f(x0, y1, z1);
    glVertex3f(x0, y1, z0);
    glEnd();
}

void drawCollisionSphere(double radius, int slices, int stacks)
{
    GLUquadric* quadric = gluNewQuadric();
    if (!quadric)
        return;
    gluQuadricDrawStyle(quadric, GLU_FILL);
    gluQuadricNormals(quadric, GLU_SMOOTH);
    gluSphere(quadric, radius, slices, stacks);
    gluDeleteQuadric(quadric);
}

// The parameters are not named as in the header, because `boxes` and `spheres` would hide the
// members that are passed on here.
void CCOLLModel::draw(bool drawBoxesOn, bool drawSpheresOn, bool drawMeshOn) const
{
    beginParts(false);
    if (drawBoxesOn)
        drawBoxes(boxes, boxCount, false, nullptr);
    if (drawSpheresOn)
        drawSpheres(spheres, sphereCount, nullptr);
    if (drawMeshOn)
        drawMesh1(*this, nullptr);
}

void CCOLLModel::compile()
{
    if (hasList(compiled, displayList))
        return;
    displayList = glGenLists(1);
    glNewList(displayList, GL_COMPILE);
    // All three parts are recorded, along with the state set by beginParts. Later changes to the
    // model do not reach the list.
    draw(true, true, true);
    glEndList();
    compiled = 1;
}

void CCOLLModel::drawMap() const
{
    beginParts(true);
    drawBoxes(boxes, boxCount, false, &kRed);
    drawSpheres(spheres, sphereCount, &kRed);
    drawMesh1(*this, &kRed);
}

void CCOLLModel::drawBounds() const
{
    boundsCircle(header.centre, header.radius, false);
    glColor3f(1, 0, 0);
    boundsBox(header.boxMin, header.boxMax);
}

void CCOL3Model::draw(bool drawBoxesOn, bool drawSpheresOn, bool drawMeshOn, bool drawShadowOn) const
{
    beginParts(false);
    // The counts come from the header, where readModel3 has set those of absent meshes to 0.
    if (drawBoxesOn)
        drawBoxes(boxes, header.boxCount, true, nullptr);
    if (drawSpheresOn)
        drawSpheres(spheres, header.sphereCount, nullptr);
    if (drawMeshOn)
        drawMesh3(faces, header.faceCount, vertices, &normals, nullptr);
    if (drawShadowOn)
        drawMesh3(shadowFaces, header.shadowFaceCount, shadowVertices, nullptr, nullptr);
}

void CCOL3Model::compile()
{
    if (hasList(compiled, displayList))
        return;
    displayList = glGenLists(1);
    glNewList(displayList, GL_COMPILE);
    // The shadow mesh is left out of the list; only a direct draw() with its flag set shows it.
    draw(true, true, true, false);
    glEndList();
    compiled = 1;
}

void CCOL3Model::drawMap() const
{
    beginParts(true);
    drawBoxes(boxes, header.boxCount, true, &kRed);
    drawSpheres(spheres, header.sphereCount, &kRed);
    drawMesh3(faces, header.faceCount, vertices, &normals, &kRed);
}

void CCOL3Model::drawBounds() const
{
    boundsCircle(header.centre, header.radius, true);
    // Red is set twice, first as ambient and diffuse, then as emission; version 1 sets it only as
    // emission.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glColor3f(1, 0, 0);
    glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION);
    glColor3f(1, 0, 0);
    boundsBox(header.boxMin, header.boxMax);
}
