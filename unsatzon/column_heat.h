#pragma once
// The heat work arrays of one cell's column, one set per thread beside its
// SoilColumn. Same index convention: -snowLayers..layers, soil layers from 1,
// snow layers 0, -1, ... above them; a boundary value belongs to the layer
// above the boundary and is positive upward.
#include <vector>

struct HeatColumn {
    HeatColumn() = default;
    HeatColumn(int snowLayers, int layers) { Allocate(snowLayers, layers); }
    void Allocate(int snowLayers, int layers);

    double* temperature = nullptr;      // at the start of a heat step, degC
    double* next = nullptr;             // after it
    double* probe = nullptr;            // the whole-step probe's copy
    double* slope = nullptr;            // dSE/dT, then the phase-change capacity
    double* conductivity = nullptr;     // W/(m K)
    double* capacity = nullptr;         // J/(m3 K), latent term included
    double* flux = nullptr;             // W/m2, positive upward
    double* change = nullptr;           // K
    double* lower = nullptr;
    double* diagonal = nullptr;
    double* upper = nullptr;
    double* rhs = nullptr;
    double* waterFlux = nullptr;        // m/s, the water fluxes of the last inner step, for advection

    // Per cell and sub-step.
    double air = 0.0;               // air temperature
    double lowerBoundary = 0.0;     // "T_Lower_Boundary_Condition"
    double nFactor = 1.0;
    double surface = -9999.0;       // upper boundary temperature
    int steps = 1;                  // heat sub-steps h of the model step
    int perInnerStep = 1;           // m
    bool implicit = false;          // explicit cells whose stable step is below the shortest

private:
    std::vector<double> storage_;
};

class SoilType;

// Replaces the temperature change of soil layers 1..layers, taken with the
// tangent capacity C at T, by the one that holds the same heat when the
// liquid fraction se moves to its value at the new temperature: a step that
// crosses the narrow freezing interval otherwise gains or loses its latent
// heat. latent is L rho_w; phase the latent part of C. Corrected layers get
// the chord capacity (and its latent part) over the step in C and phase.
// Returns the largest correction, K.
double ConserveLatentHeat(const SoilType& type, int layers, double latent, const double* T, const double* se,
                          const double* theta, const double* lo, const double* hi, double* C, double* phase,
                          double* change);
