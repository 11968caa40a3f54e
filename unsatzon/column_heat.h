#pragma once
// The heat work arrays of one cell's column, one set per thread beside its
// SoilColumn. Same index convention: -snowLayers..layers, soil layers from 1,
// snow layers 0, -1, ... above them; a boundary value belongs to the layer
// above the boundary and is positive upward.
#include <cstddef>
#include <limits>
#include <vector>

class SoilType;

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

    // What the last conductivity of each soil layer was computed from (porosity,
    // water content, liquid share): the heat steps of one inner step mostly
    // change neither, and the same inputs give the same conductivity.
    double* keyPorosity = nullptr;
    double* keyWater = nullptr;
    double* keyLiquid = nullptr;
    // The implicit rows of the last solve without advection, eliminated: the
    // conductivity, capacity and thickness of each layer they were built
    // from, the multiplier that eliminated each lower entry, and the boundary
    // rows' coefficients the right-hand side needs again; lower, diagonal
    // (eliminated) and upper hold the rest. A row of unchanged layers is the
    // same row to the last bit, and so is its elimination while no row above
    // it changed.
    // A column warm in every soil layer has the capacities of its water
    // contents alone: what they were computed from, and what they were.
    double* keyTheta = nullptr;
    double* keptCapacity = nullptr;
    const SoilType* warmType = nullptr;  // the soil type of the kept capacities, nullptr: none kept
    double warmConstants[3] = {};    // the water's density and heat capacity, the ice's at 0 degC
    double* rowConductivity = nullptr;
    double* rowCapacity = nullptr;
    double* rowThickness = nullptr;
    double* multiplier = nullptr;
    static constexpr int kNoRows = std::numeric_limits<int>::min();
    int rowsTop = kNoRows;          // first row of the kept rows, kNoRows: none kept
    double rowsStep = 0.0;          // s, the step they were built for
    double topCoefficient = 0.0;
    double bottomCoefficient = 0.0;

    // The logarithms of the water's and the ice's conductivity, for the values they belong to.
    double waterConductivity = -1.0, logWater = 0.0;
    double iceConductivity = -1.0, logIce = 0.0;

    // A new column (or layers changed behind the chain's back): nothing kept holds.
    void Forget();

    // Per cell and sub-step.
    double air = 0.0;               // air temperature
    double lowerBoundary = 0.0;     // "T_Lower_Boundary_Condition"
    double nFactor = 1.0;
    double surface = -9999.0;       // upper boundary temperature
    double landNFactor = 1.0;       // the land use's n-factor at the air temperature below
    double landNFactorAir = std::numeric_limits<double>::quiet_NaN();
    int steps = 1;                  // heat sub-steps h of the model step
    int perInnerStep = 1;           // m
    bool implicit = false;          // explicit cells whose stable step is below the shortest

private:
    std::vector<double> storage_;
    std::size_t span_ = 0;  // doubles per array
    int offset_ = 0;        // index 0 of an array sits this far into its span
};

class SoilType;

// Replaces the temperature change of soil layers 1..layers, taken with the
// tangent capacity C at T, by the one that holds the same heat when the
// liquid fraction se moves to its value at the new temperature: a step that
// crosses the narrow freezing interval otherwise gains or loses its latent
// heat. latent is L rho_w; phase the latent part of C. Corrected layers get
// the chord capacity (and its latent part) over the step in C and phase.
// Returns the largest correction, K; corrected, where given, counts the
// layers whose change it rewrote.
double ConserveLatentHeat(const SoilType& type, int layers, double latent, const double* T, const double* se,
                          const double* theta, const double* lo, const double* hi, double* C, double* phase,
                          double* change, int* corrected = nullptr);
