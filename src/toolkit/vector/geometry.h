// SPDX-License-Identifier: MIT
// Geometry shared by the extent and the painter: an item's own box, the point
// it turns about and its angle. Internal to the library.
#pragma once

#include "toolkit/vector/drawing.h"

namespace omb {

// An axis-aligned box in points; empty until something is added.
struct Box {
    bool empty = true;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;

    void add(double x, double y);
    void add(const Box& other);
    void grow(double by);
};

// Text boxes are approximate: a character is taken as 0.6 of its height wide,
// standing on its position.
constexpr double kTextWidthRatio = 0.6;

// Rotation angles come in millionths of a degree.
constexpr double kRotationUnitsPerDegree = 1e6;

// The box of the item's geometry, unrotated and without its outline.
Box ownBox(const Item& item);

// The point a rotated item turns about: its anchor (a text's position, a
// shape's first point) moved by the centre given to the rotation, or the
// centre of its own box when none was given.
Point rotationCentre(const Item& item);

// The item's rotation in radians, counter-clockwise with y up (0 unrotated).
double rotationRadians(const Item& item);
// The same in degrees, within a turn.
double rotationDegrees(const Item& item);

// Half the outline's width in points, for shapes that have an outline.
double outlineHalfWidth(const Item& item);

// The pen's width in points (the record holds points / 2.54, rounded up).
double penWidthPoints(const Pen& pen);

}  // namespace omb
