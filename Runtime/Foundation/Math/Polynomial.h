#pragma once

// The real roots of a·t² + b·t + c = 0. With |a| below 0.00001 the equation counts as linear and
// gives one root when |b| is above 0.00001, else none. Otherwise a negative discriminant gives
// none and a non-negative one gives two: root0 = (√d − b) / 2a, root1 = (−b − √d) / 2a (equal for a
// zero discriminant). A NaN coefficient that reaches the discriminant gives none. Roots that are
// not found are left as they were. Answers the number of roots written.
int SolveQuadratic(float a, float b, float c, float& root0, float& root1);
// The same in double precision, for coefficients whose squares would overflow a float.
int SolveQuadratic(double a, double b, double c, double& root0, double& root1);

// One real root of x³ + a·x² + b·x + c by Cardano's method (every real cubic has one). With three
// real roots the largest is answered.
float CubicRealRoot(float a, float b, float c);
double CubicRealRoot(double a, double b, double c);
