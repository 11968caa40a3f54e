// Groundwater step and sub-step: the coupling to the soil column, the solve
// of every layer, the balance residuals, tracer transport, the control point.
#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <type_traits>

#include "core/error.h"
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
    const Layer& l = layers[static_cast<std::size_t>(n)];
    const bool threads = worth_threads((domain.lastRow - domain.firstRow + 1) * domain.ncols);
    if (tracers.size() > 1)
        tracerRowWork.resize((static_cast<std::size_t>(domain.nrows) + 1) * (tracers.size() - 1));
    for_rows_on(threads, domain.firstRow, domain.lastRow, 1, [&](long r) {
        BalanceRow(n, l, r);
    });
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

// A well that took all the water above the bottom at the start of the
// sub-step still leaves the head below it when water flows out of the cell
// meanwhile: it gives up the difference, and the layer is solved again.
bool gwflowclass::CutWellsBelowTheBottom(int n) {
    constexpr double kTolerance = 1e-9;  // m
    Layer& l = layers[static_cast<std::size_t>(n)];
    const double nodata = domain.nodata;
    const double dt = SubStepSeconds();
    const std::size_t stride = static_cast<std::size_t>(domain.ncols) + 1;
    for_each_row(domain.firstRow, domain.lastRow, (domain.lastRow - domain.firstRow + 1) * domain.ncols, [&](long r) {
        const double *q = l.fixedFlux[r], *h = l.head[r], *h0 = l.oldHead[r], *top = l.upperLimit[r];
        const double *m = l.thickness[r], *sn = l.storage[r], *s1 = layers[1].storage[r];
        double* cut = l.wellCut.data() + static_cast<std::size_t>(r) * stride;
        char found = 0;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!(q[c] > nodata && q[c] < 0.0) || !IsOwn(r, c) || Glacier(r, c) >= 1.0) continue;
            if (!(h[c] < top[c] - m[c] - kTolerance) || l.fixedHead[r][c] > nodata) continue;
            const double well = WellFlux(l, r, c);
            if (!(well < 0.0)) continue;
            const double s = solverMethod == 2 || h0[c] >= top[c] ? sn[c] : s1[c];
            // The cell's head answers a change of its well through its
            // storage and the faces the solver holds implicit.
            const double dx = cellSizeX ? cellSizeX[r][c] : domain.cellsize;
            const double dy = cellSizeY ? cellSizeY[r][c] : domain.cellsize;
            auto face = [](double factor, double t) { return t > 0.0 ? factor * t : 0.0; };
            const double* tx = l.transmissivityX[r];
            double faces = (c > 1 ? face(faceFactorX ? faceFactorX[r][c - 1] : dy / dx, tx[c - 1]) : 0.0) +
                           (c < domain.ncols ? face(faceFactorX ? faceFactorX[r][c] : dy / dx, tx[c]) : 0.0);
            if (solverMethod != 2) {
                if (r > 1) faces += face(faceFactorY ? faceFactorY[r - 1][c] : dx / dy, l.transmissivityY[r - 1][c]);
                if (r < domain.nrows) faces += face(faceFactorY ? faceFactorY[r][c] : dx / dy, l.transmissivityY[r][c]);
                faces *= timeWeight;
            }
            cut[c] += std::min((top[c] - m[c] - h[c]) * (s / dt + faces / (dx * dy)), -well);
            found = 1;
        }
        rowWellCut[static_cast<std::size_t>(r)] = found;
    });
    bool any = false;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) any = any || rowWellCut[static_cast<std::size_t>(r)];
    l.wellCutUsed = l.wellCutUsed || any;
    return any;
}

// The cells whose wells ran dry in this sub-step and were not named before,
// in row order, in one entry.
void gwflowclass::WarnDryWells(int n) {
    Layer& l = layers[static_cast<std::size_t>(n)];
    constexpr long kNamed = 20;
    const std::size_t stride = static_cast<std::size_t>(domain.ncols) + 1;
    long count = 0;
    std::string cells;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        long& found = rowDryWells[static_cast<std::size_t>(r)];
        if (found == 0) continue;
        char* ranDry = l.wellRanDry.data() + static_cast<std::size_t>(r) * stride;
        for (long c = validColumns[r].first; c <= validColumns[r].last && found > 0; ++c) {
            if (ranDry[c] != 2) continue;
            ranDry[c] = 1;
            --found;
            if (count++ < kNamed) cells += (cells.empty() ? "" : ", ") + std::to_string(r) + " " + std::to_string(c);
        }
        found = 0;
    }
    if (count == 0) return;
    log_entry(*log, "WARNING: in modul ", moduleName, ": layer ", n, ": the wells of ", count,
              " cell(s) ran dry (gw_boundary_fix_q_", n,
              "); they pump no more than the water above the layer's bottom. Cells (row column): ", cells,
              count > kNamed ? ", ..." : "");
}

void gwflowclass::BalanceRow(int n, const Layer& l, long r) {
    const double nodata = domain.nodata;
    const long nrows = domain.nrows, ncols = domain.ncols;
    const double dt = SubStepSeconds();
    const double process = processNumber;
    const long above = r > 1 ? r - 1 : r, below = r < nrows ? r + 1 : r;
    const double *h = l.head[r], *hN = l.head[above], *hS = l.head[below];
    const double *h0 = l.oldHead[r], *h0N = l.oldHead[above], *h0S = l.oldHead[below];
    const double* upper = l.upperLimit[r];
    const double* thickness = l.thickness[r];
    const double* storage = l.storage[r];
    const double* storageTop = layers[1].storage[r];
    const double* fixedFlux = l.fixedFlux[r];
    const double *tx = l.transmissivityX[r], *tyN = l.transmissivityY[above], *ty = l.transmissivityY[r];
    const double *fx = l.flowX[r], *fyN = l.flowY[above], *fy = l.flowY[r];
    const double *zone = zoneGrid[r], *zoneN = zoneGrid[above], *zoneS = zoneGrid[below];
    const double* region = mpiRegions ? mpiRegions[r] : nullptr;
    const double* glacier = glacierGrid ? glacierGrid[r] : nullptr;
    const double* leakUp = n > 1 ? layers[static_cast<std::size_t>(n) - 1].leakage[r] : nullptr;
    const double* leakDown = n < layerCount ? l.leakage[r] : nullptr;
    const double* leakOwn = l.leakage[r];  // as the solver adds it: 0 in the bottom layer
    const double* sizeX = cellSizeX ? cellSizeX[r] : nullptr;
    const double* sizeY = cellSizeY ? cellSizeY[r] : nullptr;
    const double* faceX = faceFactorX ? faceFactorX[r] : nullptr;
    const double* faceN = faceFactorY ? faceFactorY[above] : nullptr;
    const double* faceS = faceFactorY ? faceFactorY[r] : nullptr;
    char* ranDry = layers[static_cast<std::size_t>(n)].wellRanDry.data() +
                   static_cast<std::size_t>(r) * (static_cast<std::size_t>(ncols) + 1);
    long newlyDry = 0;
    const double* wellCut = layers[static_cast<std::size_t>(n)].wellCut.data() +
                            static_cast<std::size_t>(r) * (static_cast<std::size_t>(ncols) + 1);
    // The heads the solver moved the water with: method 1 weighs old and new
    // by alpha, method 2 is implicit along the row and explicit across it.
    const bool rowWise = solverMethod == 2;
    const double along = rowWise ? 1.0 : timeWeight, across = rowWise ? 0.0 : timeWeight;
    double* balance = l.balance[r];
    double* volumeRow = volumeWork[r];
    const std::size_t layer = static_cast<std::size_t>(n);
    const double uniformNorthSouth = dt, uniformEastWest = dt;  // dx / dy = 1 on square cells
    const double uniformArea = domain.cellsize * domain.cellsize;
    const bool withTracers = tracers.size() > 1;

    const std::size_t tracerCount = withTracers ? tracers.size() - 1 : 0;
    TracerRow* rowTracers = withTracers ? tracerRowWork.data() + static_cast<std::size_t>(r) * tracerCount : nullptr;
    for (std::size_t i = 0; i < tracerCount; ++i) {
        const Tracer& t = tracers[i + 1];
        double** conc = t.layers[layer].storage;
        rowTracers[i] = TracerRow{conc[r], conc[above], conc[below], leakUp ? t.upperOld[r] : nullptr,
                                  leakDown ? t.layers[layer + 1].storage[r] : nullptr, t.flux[r]};
    }

    // What holds for the whole row (square cells, fully implicit faces,
    // tracers, the method) is decided here once, not in every cell.
    auto cells = [&](auto squareCells, auto implicitFaces, auto tracing, auto methodTwo) {
        constexpr bool kSquare = decltype(squareCells)::value;
        constexpr bool kImplicit = decltype(implicitFaces)::value;
        constexpr int kTracers = decltype(tracing)::value;  // none, one, more
        constexpr int kMethod = decltype(methodTwo)::value ? 2 : 1;  // any other stores as 1
        auto drop = [&](double weight, double hk, double hc, double h0k, double h0c) {
            if constexpr (kImplicit) return hk - hc;
            return weight == 1.0 ? hk - hc : (1.0 - weight) * (h0k - h0c) + weight * (hk - hc);
        };
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zone[c] == nodata || (region && region[c] != process)) continue;
            if (glacier && glacier[c] >= 1.0) {
                balance[c] = volumeRow[c] = 0.0;
                for (std::size_t i = 1; i < tracers.size(); ++i)
                    tracers[i].flux[r][c] = tracers[i].layers[layer].storage[r][c];
                continue;
            }
            // Flux to volume over the sub-step, and its inverse area: constants
            // of the run unless the cells differ in size.
            double north = uniformNorthSouth, south = uniformNorthSouth, east = uniformEastWest,
                   west = uniformEastWest;
            double area = uniformArea;
            if constexpr (!kSquare) {
                const double dx = sizeX ? sizeX[c] : domain.cellsize;
                const double dy = sizeY ? sizeY[c] : domain.cellsize;
                area = dx * dy;
                // Each face's own factor, as the solver used it.
                north = r >= 2 ? faceN[c] * dt : 0.0;
                south = faceS[c] * dt;
                east = faceX[c] * dt;
                west = c >= 2 ? faceX[c - 1] * dt : 0.0;
            }

            const double hc = h[c], h0c = h0[c], top = upper[c];
            const bool fromNorth = r >= 2 && zoneN[c] != nodata && fyN[c] != nodata;
            const bool fromEast = c < ncols && zone[c + 1] != nodata && fx[c] != nodata;
            const bool fromSouth = r < nrows && zoneS[c] != nodata && fy[c] != nodata;
            const bool fromWest = c >= 2 && zone[c - 1] != nodata && fx[c - 1] != nodata;
            const double inNorth = fromNorth ? tyN[c] * drop(across, hN[c], hc, h0N[c], h0c) * north : 0.0;
            const double inEast = fromEast ? tx[c] * drop(along, h[c + 1], hc, h0[c + 1], h0c) * east : 0.0;
            const double inSouth = fromSouth ? ty[c] * drop(across, hS[c], hc, h0S[c], h0c) * south : 0.0;
            const double inWest = fromWest ? tx[c - 1] * drop(along, h[c - 1], hc, h0[c - 1], h0c) * west : 0.0;
            const double inAbove = leakUp ? -leakUp[c] * area * dt : 0.0;
            const double inBelow = leakDown ? leakDown[c] * area * dt : 0.0;
            const double inflow = inNorth + inEast + inSouth + inWest + inAbove + inBelow;
            // The coefficient the solver used: method 1 drains a layer below its
            // top with layer 1's, method 2 always with the layer's own.
            const bool fullAtStart = h0c >= top;
            const double stored = kMethod == 2 || fullAtStart ? storage[c] : storageTop[c];
            balance[c] = 1000.0 * ((hc - h0c) * stored - inflow / area);
            double well = 0.0;
            if (fixedFlux[c] > nodata) {
                const double q = fixedFlux[c];
                well = WellFluxOf(kMethod, q, top, thickness[c], storageTop[c], storage[c], h0c,
                                  leakOwn[c] - (leakUp ? leakUp[c] : 0.0), dt, wellCut[c]);
                if (well != q && ranDry[c] == 0) {
                    ranDry[c] = 2;
                    ++newlyDry;
                }
            }
            if constexpr (kTracers == 0) continue;

            // A well takes (or gives) water of the cell's own concentration.
            const double pumped = well * area * dt;
            const double v0 = StoredVolumeOf(kMethod, area, top, thickness[c], storageTop[c], storage[c], h0c);
            // Across the upper limit the coefficient changes within the sub-step:
            // the volume the next sub-step starts from is the one to end with.
            const double volume =
                fullAtStart == (hc >= top)
                    ? v0 + inflow + pumped
                    : StoredVolumeOf(kMethod, area, top, thickness[c], storageTop[c], storage[c], hc);
            volumeRow[c] = volume;

            auto mix = [&](const TracerRow& t) {
                const double own = t.own[c];
                double mass = v0 * own + pumped * own;
                if (fromNorth) mass += inNorth * (fyN[c] > 0.0 ? t.north[c] : own);
                if (fromEast) mass += inEast * (fx[c] > 0.0 ? own : t.own[c + 1]);
                if (fromSouth) mass += inSouth * (fy[c] > 0.0 ? own : t.south[c]);
                if (fromWest) mass += inWest * (fx[c - 1] > 0.0 ? t.own[c - 1] : own);
                // The layer above is committed already: its concentration of the
                // sub-step's start keeps both sides of the exchange equal.
                if (leakUp) mass += inAbove * (leakUp[c] < 0.0 ? t.fromAbove[c] : own);
                if (leakDown) mass += inBelow * (leakDown[c] >= 0.0 ? t.fromBelow[c] : own);
                t.flux[c] = volume > 0.0 ? mass / volume : 0.0;
            };
            if constexpr (kTracers == 1) mix(rowTracers[0]);
            else
                for (std::size_t i = 0; i < tracerCount; ++i) mix(rowTracers[i]);
        }
    };
    using Yes = std::true_type;
    using No = std::false_type;
    const bool square = !sizeX && !sizeY, implicit = along == 1.0 && across == 1.0;
    auto pickMethod = [&](auto s, auto i, auto t) {
        if (rowWise) cells(s, i, t, Yes{});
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
    if (!out.Open(controlPointFileName, "a+")) {
        *log << "[end-entry]";
        fail(*log, 65, "error opening file ", controlPointFileName);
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
        *log << "[end-entry]";
        fail(*log, 65, "error opening file ", controlPointFileName);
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
