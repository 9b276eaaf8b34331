#pragma once

// Counts every allocation made through operator new in a program that calls
// allocationsSoFar(): referring to it links in the counting operators.
long allocationsSoFar();
