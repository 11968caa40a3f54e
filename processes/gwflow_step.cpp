// Groundwater step and sub-step: the coupling to the soil column, the solve
// of every layer, the balance residuals, tracer transport, the control point.
#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/file_open.h"
#include "core/model_types.h"
#include "core/parallel.h"
#include "framework/text_writer.h"
#include "processes/gwflowclass.h"

namespace {

constexpr double kOutsideGrid = -8888.0;
constexpr long kControlPointBufferBytes = 2097152;

// SIGINT held back, not lost, while the control-point rows are written.
class SigintHold {
public:
    SigintHold() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        pthread_sigmask(SIG_BLOCK, &block, &previous_);
    }
    ~SigintHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SigintHold(const SigintHold&) = delete;
    SigintHold& operator=(const SigintHold&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

void gwflowclass::BeginStep(StepDate date, int) {
    if (flowControl == 0) return;
    for (Layer& l : layers) l.convergenceWarned = l.zeroDenominatorWarned = false;
    if (omp_in_parallel()) {
        currentDate = date;
        return;
    }
    ReportProgress(date);
}

void gwflowclass::RunSubStep(StepDate, int) {
    if (flowControl == 0) return;
    const double dt = SubStepSeconds();
    for (Tracer& t : tracers)
        for (TracerLayer& tl : t.layers)
            if (tl.statistic) tl.statistic->Reset();
    for (int n = 1; n < layerCount; ++n) ComputeLeakage(n);
    StartSubStep();
    LimitTopLayerLeakage(dt);
    ComputeTransmissivities();
    for (int n = 1; n <= layerCount; ++n) {
        const Layer& l = layers[static_cast<std::size_t>(n)];
        SolveLayer(n);
        oscillationCount = static_cast<long>(CountOscillations(l.head, l.oldHead, l.previousSubStep));
        ReportSolver(n);
    }
    ComputeFlows();
    HandBackBaseflow(dt);
    for (int n = 1; n <= layerCount; ++n) {
        BalanceAndTracers(n);
        CommitLayer(n);
    }
    RecordControlPoint();
}

// Layer 1 takes its head from the soil column; the lower layers carry theirs.
void gwflowclass::StartSubStep() {
    const double nodata = domain.nodata;
    const double process = processNumber;
    const bool threads = worth_threads((domain.lastRow - domain.firstRow + 1) * domain.ncols);
    for (int n = 1; n <= layerCount; ++n) {
        const Layer& l = layers[static_cast<std::size_t>(n)];
        const std::size_t layer = static_cast<std::size_t>(n);
        for_rows_on(threads, domain.firstRow, domain.lastRow, 1, [&](long r) {
            double *h = l.head[r], *h0 = l.oldHead[r], *hm = l.previousSubStep[r], *p = l.previousIterate[r];
            const double* zone = zoneGrid[r];
            const double* region = mpiRegions ? mpiRegions[r] : nullptr;
            const double* glacier = glacierGrid ? glacierGrid[r] : nullptr;
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (zone[c] == nodata || (region && region[c] != process) || (glacier && glacier[c] >= 1.0)) continue;
                hm[c] = h0[c];
                if (n == 1) h[c] = InitialHead(r, c);
                p[c] = h0[c] = h[c];
                for (const Tracer& t : tracers)
                    if (t.radioactive) t.layers[layer].storage[r][c] *= t.decayFactor;
            }
        });
    }
}

// The leakage comes from the heads the last solution left, but layer 1 has
// since taken the soil column's head: where the column drained below the
// head the solution left it, the leakage would take from layer 1 water the
// column no longer holds, and the column, which gives only what it holds,
// would leave the layer below that water made from nothing. So layer 1 passes
// down at most what it holds above its floor: layer 2's top, or the column's
// lowest level where that lies higher (a column whose levels came with a
// shallower profile holds nothing below them, though its table stands there
// once it drained); where it holds enough the leakage stays as it was.
void gwflowclass::LimitTopLayerLeakage(double dt) {
    if (layerCount < 2) return;
    const Layer& top = layers[1];
    const Layer& below = layers[2];
    const double nodata = domain.nodata;
    for_each_row(domain.firstRow, domain.lastRow, (domain.lastRow - domain.firstRow + 1) * domain.ncols, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!IsOwn(r, c)) continue;
            double floor = below.upperLimit[r][c];
            if (columnLevels && columnLevels[r][c]) {
                const double lowest = columnLevels[r][c][columnLevelCount];
                if (lowest > nodata && lowest > floor) floor = lowest;
            }
            const double held = std::max(0.0, top.head[r][c] - floor) * top.storage[r][c] / dt;
            if (top.leakage[r][c] < -held) top.leakage[r][c] = -held;
        }
    });
}

void gwflowclass::HandBackBaseflow(double dt) {
    const Layer& top = layers[1];
    for_each_row(domain.firstRow, domain.lastRow, (domain.lastRow - domain.firstRow + 1) * domain.ncols, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!IsOwn(r, c)) continue;
            baseflowGrid[r][c] = Glacier(r, c) >= 1.0
                                     ? 0.0
                                     : (top.oldHead[r][c] - top.head[r][c]) * top.storage[r][c] / dt;
        }
    });
}

void gwflowclass::BalanceAndTracers(int n) {
    const bool threads = worth_threads((domain.lastRow - domain.firstRow + 1) * domain.ncols);
    if (tracers.size() > 1)
        tracerRowWork.resize((static_cast<std::size_t>(domain.nrows) + 1) * (tracers.size() - 1));
    for_rows_on(threads, domain.firstRow, domain.lastRow, 1, [&](long r) { BalanceRow(n, r); });
    WarnDryWells(n);
    if (tracers.size() > 1) TracerZoneSums(n);
}

double gwflowclass::StoredVolume(const Layer& l, long r, long c, double area, double h) const {
    return StoredVolumeOf(solverMethod, area, l.upperLimit[r][c], l.thickness[r][c], layers[1].storage[r][c],
                          l.storage[r][c], h);
}

double gwflowclass::WellFlux(const Layer& l, long r, long c) const {
    const double q = l.fixedFlux[r][c];
    if (!(q > domain.nodata)) return 0.0;
    const std::size_t n = static_cast<std::size_t>(&l - layers.data());
    const double leak = l.leakage[r][c] - (n > 1 ? layers[n - 1].leakage[r][c] : 0.0);
    return WellFluxOf(solverMethod, q, l.upperLimit[r][c], l.thickness[r][c], layers[1].storage[r][c],
                      l.storage[r][c], l.oldHead[r][c], leak, SubStepSeconds(),
                      l.wellCut[static_cast<std::size_t>(r) * (static_cast<std::size_t>(domain.ncols) + 1) +
                                static_cast<std::size_t>(c)]);
}

// The cells marked 2 in `marks` (counted per row in `rowFound`), in row
// order, marked 1 from now on so that each is named once a run: their
// number, and the first `kNamedCells` as "row column" pairs.
namespace {
struct NewlyMarked {
    long count = 0;
    std::string cells;
};
constexpr long kNamedCells = 20;

NewlyMarked take_newly_marked(std::vector<long>& rowFound, std::vector<char>& marks, const ModelDomain& domain,
                              const ValidColumnRange* validColumns) {
    const std::size_t stride = static_cast<std::size_t>(domain.ncols) + 1;
    NewlyMarked named;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        long& found = rowFound[static_cast<std::size_t>(r)];
        if (found == 0) continue;
        char* mark = marks.data() + static_cast<std::size_t>(r) * stride;
        for (long c = validColumns[r].first; c <= validColumns[r].last && found > 0; ++c) {
            if (mark[c] != 2) continue;
            mark[c] = 1;
            --found;
            if (named.count++ < kNamedCells)
                named.cells += (named.cells.empty() ? "" : ", ") + std::to_string(r) + " " + std::to_string(c);
        }
        found = 0;
    }
    return named;
}
}  // namespace

// The cells whose wells ran dry in this sub-step and were not named before, in one entry.
void gwflowclass::WarnDryWells(int n) {
    const NewlyMarked dry =
        take_newly_marked(rowDryWells, layers[static_cast<std::size_t>(n)].wellRanDry, domain, validColumns);
    if (dry.count == 0) return;
    log_entry(*log, "WARNING: in modul ", moduleName, ": layer ", n, ": the wells of ", dry.count,
              " cell(s) ran dry (gw_boundary_fix_q_", n,
              "); they pump no more than the water above the layer's bottom. Cells (row column): ", dry.cells,
              dry.count > kNamedCells ? ", ..." : "");
}

// The water a cell receives over the sub-step (m3, positive in): over each
// face with the heads the solver moved it with, and from the layers above and
// below; the faces that carry any flow at all, and the cell's area.
struct gwflowclass::Inflows {
    double north, east, south, west, above, below;
    bool fromNorth, fromEast, fromSouth, fromWest;
    double area;
    double Total() const { return north + east + south + west + above + below; }
};

// One row of a layer as its balance reads it: the row's grids and those of
// the rows beside it, taken once per row. What holds for the whole row
// (square cells, fully implicit faces, the method) the cell steps take as
// template arguments, so that no cell decides it again.
struct gwflowclass::BalanceView {
    BalanceView(const gwflowclass& model, int n, long r)
        : layer(model.layers[static_cast<std::size_t>(n)]), n(n), r(r), nrows(model.domain.nrows),
          ncols(model.domain.ncols), nodata(model.domain.nodata), process(model.processNumber),
          dt(model.SubStepSeconds()), cellsize(model.domain.cellsize) {
        const Layer& l = layer;
        const long above = r > 1 ? r - 1 : r, below = r < nrows ? r + 1 : r;
        h = l.head[r], hN = l.head[above], hS = l.head[below];
        h0 = l.oldHead[r], h0N = l.oldHead[above], h0S = l.oldHead[below];
        upper = l.upperLimit[r];
        thickness = l.thickness[r];
        storage = l.storage[r];
        storageTop = model.layers[1].storage[r];
        fixedFlux = l.fixedFlux[r];
        tx = l.transmissivityX[r], tyN = l.transmissivityY[above], ty = l.transmissivityY[r];
        fx = l.flowX[r], fyN = l.flowY[above], fy = l.flowY[r];
        zone = model.zoneGrid[r], zoneN = model.zoneGrid[above], zoneS = model.zoneGrid[below];
        region = model.mpiRegions ? model.mpiRegions[r] : nullptr;
        glacier = model.glacierGrid ? model.glacierGrid[r] : nullptr;
        leakUp = n > 1 ? model.layers[static_cast<std::size_t>(n) - 1].leakage[r] : nullptr;
        leakDown = n < model.layerCount ? l.leakage[r] : nullptr;
        leakOwn = l.leakage[r];
        sizeX = model.cellSizeX ? model.cellSizeX[r] : nullptr;
        sizeY = model.cellSizeY ? model.cellSizeY[r] : nullptr;
        faceX = model.faceFactorX ? model.faceFactorX[r] : nullptr;
        faceN = model.faceFactorY ? model.faceFactorY[above] : nullptr;
        faceS = model.faceFactorY ? model.faceFactorY[r] : nullptr;
        const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
        wellCut = l.wellCut.data() + static_cast<std::size_t>(r) * stride;
        // The heads the solver moved the water with: method 1 weighs old and
        // new by alpha, method 2 is implicit along the row and explicit across it.
        rowWise = model.solverMethod == 2;
        along = rowWise ? 1.0 : model.timeWeight;
        across = rowWise ? 0.0 : model.timeWeight;
        uniformNorthSouth = uniformEastWest = dt;  // dx / dy = 1 on square cells
        uniformArea = cellsize * cellsize;
    }

    bool Square() const { return !sizeX && !sizeY; }
    bool Implicit() const { return along == 1.0 && across == 1.0; }
    bool Outside(long c) const { return zone[c] == nodata || (region && region[c] != process); }
    bool Glaciated(long c) const { return glacier && glacier[c] >= 1.0; }

    template <bool Implicit>
    static double Drop(double weight, double hk, double hc, double h0k, double h0c) {
        if constexpr (Implicit) return hk - hc;
        return weight == 1.0 ? hk - hc : (1.0 - weight) * (h0k - h0c) + weight * (hk - hc);
    }

    // The inflows of cell c with its head at hc.
    template <bool Square, bool Implicit>
    [[gnu::always_inline]] inline Inflows InflowsOf(long c, double hc) const {
        // Flux to volume over the sub-step, and the area: constants of the
        // run unless the cells differ in size.
        double north = uniformNorthSouth, south = uniformNorthSouth, east = uniformEastWest, west = uniformEastWest;
        double area = uniformArea;
        if constexpr (!Square) {
            const double dx = sizeX ? sizeX[c] : cellsize;
            const double dy = sizeY ? sizeY[c] : cellsize;
            area = dx * dy;
            // Each face's own factor, as the solver used it.
            north = r >= 2 ? faceN[c] * dt : 0.0;
            south = faceS[c] * dt;
            east = faceX[c] * dt;
            west = c >= 2 ? faceX[c - 1] * dt : 0.0;
        }
        const double h0c = h0[c];
        Inflows in;
        in.area = area;
        in.fromNorth = r >= 2 && zoneN[c] != nodata && fyN[c] != nodata;
        in.fromEast = c < ncols && zone[c + 1] != nodata && fx[c] != nodata;
        in.fromSouth = r < nrows && zoneS[c] != nodata && fy[c] != nodata;
        in.fromWest = c >= 2 && zone[c - 1] != nodata && fx[c - 1] != nodata;
        in.north = in.fromNorth ? tyN[c] * Drop<Implicit>(across, hN[c], hc, h0N[c], h0c) * north : 0.0;
        in.east = in.fromEast ? tx[c] * Drop<Implicit>(along, h[c + 1], hc, h0[c + 1], h0c) * east : 0.0;
        in.south = in.fromSouth ? ty[c] * Drop<Implicit>(across, hS[c], hc, h0S[c], h0c) * south : 0.0;
        in.west = in.fromWest ? tx[c - 1] * Drop<Implicit>(along, h[c - 1], hc, h0[c - 1], h0c) * west : 0.0;
        in.above = leakUp ? -leakUp[c] * area * dt : 0.0;
        in.below = leakDown ? leakDown[c] * area * dt : 0.0;
        return in;
    }

    // The coefficient the solver used: method 1 drains a layer below its top
    // with layer 1's, method 2 always with the layer's own.
    template <int Method>
    [[gnu::always_inline]] inline double Coefficient(long c) const {
        return Method == 2 || h0[c] >= upper[c] ? storage[c] : storageTop[c];
    }

    // What the cell's well gave (m/s, 0 without one), as the solver took it.
    template <int Method>
    [[gnu::always_inline]] inline double Well(long c) const {
        if (!(fixedFlux[c] > nodata)) return 0.0;
        return WellFluxOf(Method, fixedFlux[c], upper[c], thickness[c], storageTop[c], storage[c], h0[c],
                          leakOwn[c] - (leakUp ? leakUp[c] : 0.0), dt, wellCut[c]);
    }

    // The water the cell holds at head hh, as the solver stores it.
    template <int Method>
    [[gnu::always_inline]] inline double Volume(long c, double area, double hh) const {
        return StoredVolumeOf(Method, area, upper[c], thickness[c], storageTop[c], storage[c], hh);
    }

    const Layer& layer;
    int n;
    long r, nrows, ncols;
    double nodata, process, dt, cellsize;
    const double *h, *hN, *hS, *h0, *h0N, *h0S;
    const double *upper, *thickness, *storage, *storageTop, *fixedFlux;
    const double *tx, *tyN, *ty, *fx, *fyN, *fy;
    const double *zone, *zoneN, *zoneS, *region, *glacier;
    const double *leakUp, *leakDown, *leakOwn;  // leakOwn as the solver adds it: 0 in the bottom layer
    const double *sizeX, *sizeY, *faceX, *faceN, *faceS;
    const double* wellCut;
    bool rowWise;
    double along, across;
    double uniformNorthSouth, uniformEastWest, uniformArea;
};

namespace {

// Calls cells with the row's kind as types: square cells, fully implicit
// faces, the tracer count (none, one, more) and method 2 (any other as 1).
template <class Cells>
void with_row_kind(bool square, bool implicit, std::size_t tracerCount, bool methodTwo, const Cells& cells) {
    using Yes = std::true_type;
    using No = std::false_type;
    auto pickMethod = [&](auto s, auto i, auto t) {
        if (methodTwo) cells(s, i, t, Yes{});
        else cells(s, i, t, No{});
    };
    auto pickTracers = [&](auto s, auto i) {
        if (tracerCount == 0) pickMethod(s, i, std::integral_constant<int, 0>{});
        else if (tracerCount == 1) pickMethod(s, i, std::integral_constant<int, 1>{});
        else pickMethod(s, i, std::integral_constant<int, 2>{});
    };
    auto pickFaces = [&](auto s) {
        if (implicit) pickTracers(s, Yes{});
        else pickTracers(s, No{});
    };
    if (square) pickFaces(Yes{});
    else pickFaces(No{});
}

}  // namespace

// What the well of a cell below its bottom gives up (m/s), added to its cut:
// as much as leaves the head at the bottom when the flow out of the cell
// stays as it was, at most all the well (well < 0) took. True when that
// covers the shortfall; else the well gave up all it took.
bool gwflowclass::CutWell(const BalanceView& v, long c, double s, double well) {
    const long r = v.r;
    const double dt = v.dt;
    const double dx = cellSizeX ? cellSizeX[r][c] : domain.cellsize;
    const double dy = cellSizeY ? cellSizeY[r][c] : domain.cellsize;
    // The cell's head answers a change of its well through its storage and
    // the faces the solver holds implicit.
    auto face = [](double f, double t) { return t > 0.0 ? f * t : 0.0; };
    const double* tx = v.tx;
    double faces = (c > 1 ? face(faceFactorX ? faceFactorX[r][c - 1] : dy / dx, tx[c - 1]) : 0.0) +
                   (c < domain.ncols ? face(faceFactorX ? faceFactorX[r][c] : dy / dx, tx[c]) : 0.0);
    if (solverMethod != 2) {
        if (r > 1) faces += face(faceFactorY ? faceFactorY[r - 1][c] : dx / dy, v.tyN[c]);
        if (r < domain.nrows) faces += face(faceFactorY ? faceFactorY[r][c] : dx / dy, v.ty[c]);
        faces *= timeWeight;
    }
    const double wanted = (v.upper[c] - v.thickness[c] - v.h[c]) * (s / dt + faces / (dx * dy));
    const std::size_t cell =
        static_cast<std::size_t>(r) * (static_cast<std::size_t>(domain.ncols) + 1) + static_cast<std::size_t>(c);
    layers[static_cast<std::size_t>(v.n)].wellCut[cell] += std::min(wanted, -well);
    return wanted <= -well;
}

// The share of its outflow a cell below its floor can give: the faces as
// they would flow with the cell at its floor; those that still carry water
// away pass what it holds above the floor and receives. Marks those faces
// (bits north, east, south, west); 1 or more where it holds enough.
double gwflowclass::OutflowShare(const BalanceView& v, long c, double s, double floor, double well,
                                 unsigned char& faces) const {
    const Inflows in = v.Square() ? v.InflowsOf<true, false>(c, floor) : v.InflowsOf<false, false>(c, floor);
    const double flows[4] = {in.north, in.east, in.south, in.west};
    double out = 0.0, received = in.above + in.below + well * in.area * v.dt;
    faces = 0;
    for (int k = 0; k < 4; ++k) {
        if (flows[k] < 0.0) {
            out -= flows[k];
            faces |= static_cast<unsigned char>(1u << k);
        } else {
            received += flows[k];
        }
    }
    if (!(out > 0.0)) return 1.0;
    return (received + s * in.area * (v.h0[c] - floor)) / out;
}

// A cell that ends the solve below its floor (its layer's bottom, or its
// level at the start where that lay lower) gave more water than it held. It
// gives up the difference: its well first, then the faces that carry its
// water away pass only what it holds and receives, their transmissivity cut
// for both cells, so the neighbours receive less. The layer is then solved
// again.
bool gwflowclass::CutBelowTheBottom(int n) {
    constexpr double kTolerance = 1e-9;  // m
    Layer& l = layers[static_cast<std::size_t>(n)];
    const double nodata = domain.nodata;
    const std::size_t stride = static_cast<std::size_t>(domain.ncols) + 1;
    const long cells = (domain.lastRow - domain.firstRow + 1) * domain.ncols;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        const BalanceView v(*this, n, r);
        const double *h = v.h, *h0 = v.h0, *top = v.upper, *m = v.thickness;
        double* share = outflowShare[r];
        unsigned char* faces = outflowFaces[r];
        char* drained = l.drainedDry.data() + static_cast<std::size_t>(r) * stride;
        char found = 0;
        long newlyDrained = 0;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            faces[c] = 0;
            // Below the bottom by more than the solver's rounding at all?
            if (!(h[c] < top[c] - m[c] - kTolerance)) continue;
            if (v.Outside(c) || Glacier(r, c) >= 1.0 || l.fixedHead[r][c] > nodata) continue;
            const double s = solverMethod == 2 || h0[c] >= top[c] ? v.storage[c] : v.storageTop[c];
            double well = v.fixedFlux[c] > nodata && v.fixedFlux[c] < 0.0 ? WellFlux(l, r, c) : 0.0;
            if (well < 0.0) {
                found = 1;
                if (CutWell(v, c, s, well)) continue;
                well = 0.0;
            }
            // A cell that started below its bottom holds nothing: its floor is its start.
            const double floor = std::min(top[c] - m[c], h0[c]);
            if (!(h[c] < floor - kTolerance)) continue;
            unsigned char mask = 0;
            const double part = OutflowShare(v, c, s, floor, well, mask);
            if (!(part < 1.0)) continue;
            share[c] = std::max(0.0, part);
            faces[c] = mask;
            found = 1;
            if (drained[c] == 0) {
                drained[c] = 2;
                ++newlyDrained;
            }
        }
        rowWellCut[static_cast<std::size_t>(r)] = found;
        rowDrained[static_cast<std::size_t>(r)] += newlyDrained;
    });
    bool any = false;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) any = any || rowWellCut[static_cast<std::size_t>(r)];
    if (!any) return false;
    // Each face is cut by the factor of each cell it carries water away from;
    // a row writes only its own faces (east, south).
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        const long below = r < domain.nrows ? r + 1 : 0;
        const unsigned char *faces = outflowFaces[r], *facesS = below ? outflowFaces[below] : nullptr;
        const double *factor = outflowShare[r], *factorS = below ? outflowShare[below] : nullptr;
        double *tx = l.transmissivityX[r], *ty = l.transmissivityY[r];
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // north, east, south, west: bits 0..3
            if (faces[c] & 2u) tx[c] *= factor[c];
            if (c < domain.ncols && (faces[c + 1] & 8u)) tx[c] *= factor[c + 1];
            if (faces[c] & 4u) ty[c] *= factor[c];
            if (facesS && (facesS[c] & 1u)) ty[c] *= factorS[c];
        }
    });
    l.wellCutUsed = true;
    return true;
}

// The cells that gave more than they held in this sub-step and were not
// named before, in one entry.
void gwflowclass::WarnDrainedCells(int n) {
    const NewlyMarked drained =
        take_newly_marked(rowDrained, layers[static_cast<std::size_t>(n)].drainedDry, domain, validColumns);
    if (drained.count == 0) return;
    log_entry(*log, "WARNING: in modul ", moduleName, ": layer ", n, ": ", drained.count,
              " cell(s) would have given more water than they held above the layer's bottom; their flow to "
              "their neighbours was cut to what they hold. Cells (row column): ",
              drained.cells, drained.count > kNamedCells ? ", ..." : "");
}

// Each tracer's rows that the cells of row r mix from, taken once per row.
gwflowclass::TracerRow* gwflowclass::TracerRowsOf(const BalanceView& v) {
    const std::size_t tracerCount = tracers.size() > 1 ? tracers.size() - 1 : 0;
    if (tracerCount == 0) return nullptr;
    const long r = v.r, above = r > 1 ? r - 1 : r, below = r < v.nrows ? r + 1 : r;
    const std::size_t layer = static_cast<std::size_t>(v.n);
    TracerRow* rows = tracerRowWork.data() + static_cast<std::size_t>(r) * tracerCount;
    for (std::size_t i = 0; i < tracerCount; ++i) {
        const Tracer& t = tracers[i + 1];
        double** conc = t.layers[layer].storage;
        rows[i] = TracerRow{conc[r], conc[above], conc[below], v.leakUp ? t.upperOld[r] : nullptr,
                            v.leakDown ? t.layers[layer + 1].storage[r] : nullptr, t.flux[r]};
    }
    return rows;
}

// A glacier cell exchanges nothing and keeps its concentrations.
void gwflowclass::BalanceGlacierCell(int n, long r, long c) {
    layers[static_cast<std::size_t>(n)].balance[r][c] = volumeWork[r][c] = 0.0;
    const std::size_t layer = static_cast<std::size_t>(n);
    for (std::size_t i = 1; i < tracers.size(); ++i) tracers[i].flux[r][c] = tracers[i].layers[layer].storage[r][c];
}

// The new concentration of each tracer in cell c: the water it held and what
// came in, each of the concentration upstream; a well takes (or gives) water
// of the cell's own concentration.
template <int Method, int Tracers>
[[gnu::always_inline]] inline void gwflowclass::MixTracers(const BalanceView& v, long c, const Inflows& in,
                                                           double inflow, double well, const TracerRow* rowTracers,
                                                           double* volumeRow) {
    const double area = in.area, dt = v.dt, h0c = v.h0[c], hc = v.h[c], top = v.upper[c];
    const double pumped = well * area * dt;
    const double v0 = v.Volume<Method>(c, area, h0c);
    // Across the upper limit the coefficient changes within the sub-step:
    // the volume the next sub-step starts from is the one to end with.
    const double volume = (h0c >= top) == (hc >= top) ? v0 + inflow + pumped : v.Volume<Method>(c, area, hc);
    volumeRow[c] = volume;
    const double *fx = v.fx, *fy = v.fy, *fyN = v.fyN, *leakUp = v.leakUp, *leakDown = v.leakDown;
    auto mix = [&](const TracerRow& t) {
        const double own = t.own[c];
        double mass = v0 * own + pumped * own;
        if (in.fromNorth) mass += in.north * (fyN[c] > 0.0 ? t.north[c] : own);
        if (in.fromEast) mass += in.east * (fx[c] > 0.0 ? own : t.own[c + 1]);
        if (in.fromSouth) mass += in.south * (fy[c] > 0.0 ? own : t.south[c]);
        if (in.fromWest) mass += in.west * (fx[c - 1] > 0.0 ? t.own[c - 1] : own);
        // The layer above is committed already: its concentration of the
        // sub-step's start keeps both sides of the exchange equal.
        if (leakUp) mass += in.above * (leakUp[c] < 0.0 ? t.fromAbove[c] : own);
        if (leakDown) mass += in.below * (leakDown[c] >= 0.0 ? t.fromBelow[c] : own);
        t.flux[c] = volume > 0.0 ? mass / volume : 0.0;
    };
    if constexpr (Tracers == 1) mix(rowTracers[0]);
    else
        for (std::size_t i = 0; i + 1 < tracers.size(); ++i) mix(rowTracers[i]);
}

// One row of the balance: per cell its inflows, the residual of its books,
// what its well gave (and whether it ran dry), then the tracers it mixes.
void gwflowclass::BalanceRow(int n, long r) {
    const BalanceView v(*this, n, r);
    const TracerRow* rowTracers = TracerRowsOf(v);
    const std::size_t tracerCount = tracers.size() > 1 ? tracers.size() - 1 : 0;
    double* balance = v.layer.balance[r];
    double* volumeRow = volumeWork[r];
    char* ranDry = layers[static_cast<std::size_t>(n)].wellRanDry.data() +
                   static_cast<std::size_t>(r) * (static_cast<std::size_t>(v.ncols) + 1);
    long newlyDry = 0;
    with_row_kind(v.Square(), v.Implicit(), tracerCount, v.rowWise, [&](auto square, auto implicit, auto tracing,
                                                                        auto methodTwo) {
        constexpr bool kSquare = decltype(square)::value;
        constexpr bool kImplicit = decltype(implicit)::value;
        constexpr int kTracers = decltype(tracing)::value;
        constexpr int kMethod = decltype(methodTwo)::value ? 2 : 1;
        // A copy no call sees: its pointers stay in registers over the row.
        const BalanceView w = v;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (w.Outside(c)) continue;
            if (w.Glaciated(c)) {
                BalanceGlacierCell(n, r, c);
                continue;
            }
            const Inflows in = w.InflowsOf<kSquare, kImplicit>(c, w.h[c]);
            const double inflow = in.Total();
            balance[c] = 1000.0 * ((w.h[c] - w.h0[c]) * w.Coefficient<kMethod>(c) - inflow / in.area);
            const double well = w.Well<kMethod>(c);
            if (well != w.fixedFlux[c] && w.fixedFlux[c] > w.nodata && ranDry[c] == 0) {
                ranDry[c] = 2;
                ++newlyDry;
            }
            if constexpr (kTracers != 0) MixTracers<kMethod, kTracers>(w, c, in, inflow, well, rowTracers, volumeRow);
        }
    });
    rowDryWells[static_cast<std::size_t>(r)] = newlyDry;
}

// In row order on one thread: the sums are the same for any thread count.
void gwflowclass::TracerZoneSums(int n) {
    const double nodata = domain.nodata;
    const double process = processNumber;
    const std::size_t layer = static_cast<std::size_t>(n);
    for (std::size_t i = 1; i < tracers.size(); ++i) {
        const Tracer& t = tracers[i];
        ZoneStatistic* s = t.layers[layer].statistic.get();
        if (!s || s->zones.empty() || !zoneIndex) continue;
        ZoneRecord* records = s->zones.data();
        for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
            const double* zone = zoneGrid[r];
            const double* region = mpiRegions ? mpiRegions[r] : nullptr;
            const double* glacier = glacierGrid ? glacierGrid[r] : nullptr;
            const double* weight = relCellArea ? relCellArea[r] : nullptr;
            const double* conc = t.flux[r];
            const double* volume = volumeWork[r];
            long lastCode = -1;
            ZoneRecord* rec = nullptr;
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (zone[c] == nodata || (region && region[c] != process) || (glacier && glacier[c] >= 1.0)) continue;
                const long code = static_cast<long>(zone[c]);
                if (code != lastCode) {
                    lastCode = code;
                    const int z = code >= 0 && code <= largestZoneCode ? zoneIndex[code] : -1;
                    rec = z >= 0 && z <= zoneCount ? records + z : nullptr;
                }
                if (!rec) continue;
                const double w = weight && weight[c] > nodata ? weight[c] : 1.0;
                rec->valueSum += conc[c] * w;
                rec->weightSum += volume[c] * w;
                rec->areaSum += w;
            }
        }
    }
}

void gwflowclass::CommitLayer(int n) {
    const Layer& l = layers[static_cast<std::size_t>(n)];
    const double nodata = domain.nodata;
    const std::size_t layer = static_cast<std::size_t>(n);
    for_each_row(domain.firstRow, domain.lastRow, (domain.lastRow - domain.firstRow + 1) * domain.ncols, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
            const bool valid = zoneGrid[r][c] > nodata;
            if (!valid) l.head[r][c] = nodata;
            for (std::size_t i = 1; i < tracers.size(); ++i) {
                const Tracer& t = tracers[i];
                double** conc = t.layers[layer].storage;
                t.upperOld[r][c] = conc[r][c];
                conc[r][c] = valid ? t.flux[r][c] : nodata;
            }
        }
    });
}

double gwflowclass::CountOscillations(double** head, double** previous, double** before) {
    const double limit = maxErrorAllowed;
    for_each_row(domain.firstRow, domain.lastRow, (domain.lastRow - domain.firstRow + 1) * domain.ncols, [&](long r) {
        double sum = 0.0, largest = 0.0, count = 0.0;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!IsOwn(r, c)) continue;
            const double d1 = previous[r][c] - before[r][c];
            const double d0 = head[r][c] - previous[r][c];
            if ((d1 > limit && d0 < -limit) || (d1 < -limit && d0 > limit)) {
                sum += std::fabs(d0);
                largest = std::max(largest, std::fabs(d0));
                count += 1.0;
            }
        }
        const std::size_t i = static_cast<std::size_t>(r);
        rowOmegaSum[i] = sum;
        rowMax[i] = largest;
        rowOmegaCount[i] = count;
    });
    oscillationSum = oscillationMax = 0.0;
    double count = 0.0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        const std::size_t i = static_cast<std::size_t>(r);
        oscillationSum += rowOmegaSum[i];
        oscillationMax = std::max(oscillationMax, rowMax[i]);
        count += rowOmegaCount[i];
    }
    return count;
}

void gwflowclass::ReportSolver(int n) {
    if (omp_in_parallel()) return;
    const long interval = std::max(1, outputInterval);
    const long t = 60 * currentDate.hour + static_cast<long>(currentDate.minute + minToIntEnd);
    const bool due = interval == 1 || (t % (60 * interval) == 0 && currentDate.hour != 0);
    if (!due) return;
    *log << "GWlevel " << n << ", MPI-rank " << processNumber << ", Steps ";
    if (solverMethod != 1) {
        *log << "[end-entry]";
        return;
    }
    const double meanOmega = adaptiveRelaxation ? (omegaCount > 0.0 ? omegaSum / omegaCount : 0.0) : sorParameter;
    const double meanOscillation = oscillationCount < 1 ? 0.0 : oscillationSum / static_cast<double>(oscillationCount);
    *log << iterationCount << " err " << lastChange << ", SOR " << meanOmega << ", osc. at " << oscillationCount
         << " points (av: " << meanOscillation << ", max " << oscillationMax << ")" << "[end-entry]";
}

void gwflowclass::RecordControlPoint() {
    if (controlRow <= 0 || controlPointCapacity == 0) return;
    const long r = controlRow, c = controlColumn;
    if (controlPointRows.size() <= controlPointCount + 1)
        controlPointRows.emplace_back().values.assign(6 * static_cast<std::size_t>(layerCount) + 1, 0.0);
    ControlPointRecord& rec = controlPointRows[++controlPointCount];
    rec.year = currentDate.year;
    rec.month = currentDate.month;
    rec.day = currentDate.day;
    rec.hour = currentDate.hour;
    rec.minute = currentDate.minute;
    for (int n = 1; n <= layerCount; ++n) {
        double** h = layers[static_cast<std::size_t>(n)].head;
        double* v = rec.values.data() + 6 * (n - 1);
        v[1] = h[r][c];
        v[2] = r > 1 ? h[r - 1][c] : kOutsideGrid;
        v[3] = c < domain.ncols ? h[r][c + 1] : kOutsideGrid;
        v[4] = r < domain.nrows ? h[r + 1][c] : kOutsideGrid;
        v[5] = c > 1 ? h[r][c - 1] : kOutsideGrid;
        v[6] = baseflowGrid[r][c];
    }
    if (controlPointCount >= controlPointCapacity) FlushControlPointBuffer();
}

void gwflowclass::FlushControlPointBuffer() {
    if (controlPointCount != 0) WriteControlPointRows();
}

void gwflowclass::WriteControlPointRows() {
    SigintHold hold;
    *log << "write " << controlPointFileName;
    TextFileWriter out;
    if (!out.Open(*log, controlPointFileName, "a+")) {
        const std::string reason = open_failure_reason();
        *log << "[end-entry]";
        fail(*log, 65, "error opening file ", controlPointFileName, ": ", reason);
    }
    std::string& b = out.buffer();
    for (std::uint64_t k = 1; k <= controlPointCount; ++k) {
        const ControlPointRecord& rec = controlPointRows[k];
        append_format(b, "%ld\t%ld\t%ld\t%ld", static_cast<long>(rec.year), static_cast<long>(rec.month),
                      static_cast<long>(rec.day), static_cast<long>(rec.hour));
        for (std::size_t i = 1; i < rec.values.size(); ++i) append_format(b, "\t%.17g", rec.values[i]);
        b += '\n';
        out.Append("");
    }
    if (!out.Finish()) {
        const std::string reason = system_reason();
        *log << "[end-entry]";
        fail(*log, 65, "error opening file ", controlPointFileName, ": ", reason);
    }
    *log << "(" << static_cast<unsigned long>((6L * layerCount + 5) * 8 * static_cast<long>(controlPointCount))
         << " of " << kControlPointBufferBytes << " buffer-bytes)" << "[end-entry]";
    controlPointCount = 0;
}

void gwflowclass::EndStep(StepDate, int) {
    if (flowControl == 0) return;
    WriteGridOutput(baseflowIndex, 1, 0);
    for (int n = 1; n <= layerCount; ++n) {
        const Layer& l = layers[static_cast<std::size_t>(n)];
        for (int k : {0, 1, 6, 7, 8}) WriteGridOutput(l.index[k], 1, 0);
        for (std::size_t i = 1; i < tracers.size(); ++i) {
            const TracerLayer& tl = tracers[i].layers[static_cast<std::size_t>(n)];
            WriteGridOutput(tl.storageIndex, 1, 0);
            if (tl.statistic)
                tl.statistic->statistic->StoreStep(currentDate.year, currentDate.month, currentDate.day,
                                                   currentDate.hour, currentDate.minute);
        }
    }
}

void gwflowclass::FlushBuffers() {
    if (flowControl == 0) return;
    for (Tracer& t : tracers)
        for (TracerLayer& tl : t.layers)
            if (tl.statistic) tl.statistic->statistic->WriteBuffer();
    if (controlRow > 0) FlushControlPointBuffer();
}
