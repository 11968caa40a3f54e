// The station mesh of methods 7 and 8: chains of stations from north to south,
// made once at set-up, and the spline pass of every step.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "meteo/meteointerpol.h"

namespace {

// This text is appended to every mesh failure message.
const char* kUnequalChains =
    "Error converting the station coordinates into a grid:\nThe actual version of Tarnu-Obl accepts only station "
    "meshs\nwith an equal number of more or less equally spaced stations\nin each column, whereas the total number "
    "of both, rows \nand columns, are each virtually unlimited\n";

// "station i at (x, y)" for the messages.
std::string station_text(int i, const double* x, const double* y) {
    char text[96];
    std::snprintf(text, sizeof text, "station %d at (%.1f, %.1f)", i, x[i], y[i]);
    return text;
}

}  // namespace

// Chains that do not form a mesh: names the stations that cause it where the
// layout shows a cause (two at one place, all on one line), else the chain
// that differs from the first.
void meteointerpol::MeshFailure(int stationSet, const std::vector<std::vector<int>>& chains) {
    const int n = stationCount[stationSet];
    const double* x = stationX[stationSet].data();
    const double* y = stationY[stationSet].data();
    const std::string& file = stationFileNames[stationSet];
    // Every pair is compared once, and the first pair at one place is reported.
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (x[i] == x[j] && y[i] == y[j])
                fail(*log, 70, name, ": ", station_text(i, x, y), " and station ", j, " of ", file,
                     " stand at the same place: a station mesh needs every node once\n", kUnequalChains);
    // Collinear: every station on the line from station 1 to the one farthest from it.
    int farStation = 0;
    // Distances are squared. If every station stands at station 1's place, farStation stays 0 and
    // the set counts as one line.
    double farthest = 0.0;
    for (int i = 2; i <= n; ++i) {
        const double d = (x[i] - x[1]) * (x[i] - x[1]) + (y[i] - y[1]) * (y[i] - y[1]);
        if (d > farthest) {
            farthest = d;
            farStation = i;
        }
    }
    bool line = true;
    for (int i = 2; i <= n && line && farStation > 0; ++i) {
        const double cross = (x[farStation] - x[1]) * (y[i] - y[1]) - (y[farStation] - y[1]) * (x[i] - x[1]);
        // The cross product is the distance to the line times √farthest. The test therefore
        // accepts stations off the line by at most 1e-9 of the farthest distance.
        line = std::fabs(cross) <= 1e-9 * farthest;
    }
    if (line)
        fail(*log, 70, name, ": the ", n, " stations of ", file, " lie on one line (",
             farStation > 0 ? station_text(1, x, y) + " to " + station_text(farStation, x, y) : station_text(1, x, y),
             "): a spline mesh needs columns of at least two stations side by side\n", kUnequalChains);
    auto column = [](const std::vector<int>& chain) {
        std::string text = std::to_string(chain.size()) + " stations (";
        for (size_t k = 0; k < chain.size(); ++k) text += (k ? ", " : "") + std::to_string(chain[k]);
        return text + ")";
    };
    std::string detail = "\nthe first column holds " + column(chains.front());
    // Only the first column whose size differs from the first column is named.
    for (size_t k = 1; k < chains.size(); ++k)
        if (chains[k].size() != chains.front().size()) {
            detail += ", column " + std::to_string(k + 1) + " holds " + column(chains[k]);
            break;
        }
    fail(*log, 70, name, ": the stations of ", file, " form no mesh of equal columns of two or more stations",
         detail, "\n", kUnequalChains);
}

void meteointerpol::BuildStationMesh(int stationSet) {
    const int n = stationCount[stationSet];
    // Chains are built in the rotated frame, where columns run along y.
    const double* x = stationXRot[stationSet].data();
    const double* y = stationYRot[stationSet].data();
    const double dx = spacingEast, dy = spacingNorth, tau = meshTolerance;
    std::vector<int>& free = mesh.freeFlags;
    free.assign(static_cast<size_t>(n) + 1, 0);
    // Flags are 1-based. A flag of 1 means the station is not yet in a chain.
    for (int i = 1; i <= n; ++i) free[static_cast<size_t>(i)] = 1;

    std::vector<std::vector<int>> chains;
    while (AnyFlagSet(free.data(), n)) {
        int s = 0;
        double smallest = 1e40;
        // Each chain is seeded with the free station of smallest rotated x. Stations with x at or
        // beyond 1e40 are never chosen here.
        for (int i = 1; i <= n; ++i)
            if (free[static_cast<size_t>(i)] && x[i] < smallest) {
                smallest = x[i];
                s = i;
            }
        if (s == 0) {  // only stations without a usable abscissa are left
            // This fallback takes the last free station, so the loop always advances.
            for (int i = 1; i <= n; ++i)
                if (free[static_cast<size_t>(i)]) s = i;
        }
        std::vector<int> chain{s};
        free[static_cast<size_t>(s)] = 0;
        for (int u = s;;) {
            // The walk goes south: the next station must lie within ±tau·dx across and between (1
            // − tau)·dy and (1 + tau)·dy below. With tau 0.2 and dy 1000 that is 800 to 1200
            // south.
            const int j = FindStationInWindow(x[u], y[u], -tau * dx, tau * dx, -(1 + tau) * dy, -(1 - tau) * dy);
            if (j == 0 || !free[static_cast<size_t>(j)]) break;
            chain.push_back(j);
            free[static_cast<size_t>(j)] = 0;
            u = j;
        }
        for (int u = s;;) {
            // The walk goes north from the seed, inserting at the front, so each chain ends up
            // ordered north to south.
            const int j = FindStationInWindow(x[u], y[u], -tau * dx, tau * dx, (1 - tau) * dy, (1 + tau) * dy);
            if (j == 0 || !free[static_cast<size_t>(j)]) break;
            chain.insert(chain.begin(), j);
            free[static_cast<size_t>(j)] = 0;
            u = j;
        }
        chains.push_back(std::move(chain));
    }
    // A mesh of one row has no column splines.
    if (chains.empty()) fail(*log, 70, kUnequalChains);
    // All chains must be as long as the first, with at least two stations each.
    for (const std::vector<int>& chain : chains)
        if (chain.size() != chains.front().size() || chain.size() < 2) MeshFailure(stationSet, chains);

    // Each chain becomes one mesh column; its position along the chain is the mesh row.
    const long R = static_cast<long>(chains.front().size());
    const long K = static_cast<long>(chains.size());
    mesh.rows = R;
    mesh.columns = K;
    for (double*** m : {&mesh.nodeValues, &mesh.nodeCurvatures, &mesh.nodeX, &mesh.nodeY, &mesh.nodeStation})
        *m = matrix(1, R, 1, K, R);
    for (long m = 1; m <= K; ++m)
        for (long r = 1; r <= R; ++r) {
            // Node (r, m) is the r-th station from the north in chain m.
            const int station = chains[static_cast<size_t>(m - 1)][static_cast<size_t>(r - 1)];
            mesh.nodeX[r][m] = x[station];
            mesh.nodeY[r][m] = y[station];
            mesh.nodeStation[r][m] = station;
        }
    if (method == kSplineGradients)
        mesh.method8Grid = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
    // The splines are anchored at the southern end of the first column.
    mesh.splines = std::make_unique<TSplines>(
        mesh.nodeX, mesh.nodeY, cellXRot, cellYRot, R, mesh.nodeX[R][1], mesh.nodeY[R][1], dx, dy, -9999.0,
        xllcorner, yllcorner, cellsize, K, domain.nrows, domain.ncols, domain.nodata, anisotropySlope, 1.0, zoneGrid,
        domain.firstRow, domain.lastRow, log);
}

// The node values of station file f; an invalid value (-N-1) is a gap like
// the nodata value, never a number the splines pass through.
void meteointerpol::RunSplinePass() {
    const double N = nodataValue;
    for (int f = 0; f < stationFileCount; ++f) {
        const double* v = stationValues[f].data();
        for (long r = 1; r <= mesh.rows; ++r)
            for (long m = 1; m <= mesh.columns; ++m) {
                const double value = v[static_cast<size_t>(mesh.nodeStation[r][m])];
                // Gaps are marked −9999, the same gap value given to TSplines when it was built.
                mesh.nodeValues[r][m] = value >= -N ? value : -9999.0;
            }
        // The curvatures are prepared for each file before its values are interpolated. File 0
        // goes to the result grid, later files to the method-8 grid.
        mesh.splines->PrepareColumnSplines(mesh.nodeValues, mesh.nodeCurvatures);
        mesh.splines->InterpolateToGrid(mesh.nodeValues, mesh.nodeCurvatures,
                                        f == 0 ? resultGrid : mesh.method8Grid);
    }
}

void meteointerpol::ReleaseMesh() {
    mesh.splines.reset();
    for (double*** m : {&mesh.nodeValues, &mesh.nodeCurvatures, &mesh.nodeX, &mesh.nodeY, &mesh.nodeStation})
        if (*m) {
            // Matrices are freed with the current mesh.rows and columns, so those are reset only
            // afterwards. Nulled pointers make a second call do nothing.
            free_matrix(*m, 1, mesh.rows, 1, mesh.columns);
            *m = nullptr;
        }
    if (mesh.method8Grid) {
        free_matrix(mesh.method8Grid, domain.firstRow, domain.lastRow, 1, domain.ncols);
        mesh.method8Grid = nullptr;
    }
    mesh.freeFlags = {};
    mesh.rows = mesh.columns = 0;
}
