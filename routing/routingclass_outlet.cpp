// The outlet of a routing description: its abstractions (AL) and reservoirs
// (SP), their set-up, and the outlet half of the routing sub-step.
#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "routing/AL_class.h"
#include "routing/SP_class.h"
#include "routing/routing_text.h"
#include "routing/routingclass.h"

// Builds the outlet elements at places 1 to AL and 1 to SP, leaving place 0 unused.
// abstractionPointers holds plain views of the owned abstractions for RunSubStep. Every reservoir
// gets the same context, and with lakes on, its lake grids.
void routingclass::CreateOutletElements() {
    abstractions.resize(static_cast<size_t>(counts.AL) + 1);
    abstractionPointers.assign(static_cast<size_t>(counts.AL) + 1, nullptr);
    abstractionNumbers.assign(static_cast<size_t>(counts.AL) + 1, 0);
    for (int n = 1; n <= counts.AL; ++n) {
        abstractions[n] = std::make_unique<AL_class>();
        abstractionPointers[n] = abstractions[n].get();
        abstractions[n]->SetContext(log, tracerDefinitions, tracerCount, outletCode, totalArea, areaFactor,
                                    routingStepMinutes, minToIntEndHours, context.settings.defaultOutputDirectory);
    }
    ReservoirContext rc;
    rc.log = log;
    rc.codeToIndex = zoneIndex;
    rc.largestCode = largestZoneCode;
    rc.validColumns = validColumns;
    rc.ncols = domain.ncols;
    rc.nrows = domain.nrows;
    rc.cellsize = domain.cellsize;
    rc.nodata = domain.nodata;
    rc.lakesOn = lakesOn;
    rc.tracerCount = tracerCount;
    rc.tracers = tracerDefinitions;
    rc.tgCode = outletCode;
    rc.hourShift = minToIntEndHours;
    rc.outputDirectory = context.settings.defaultOutputDirectory;
    rc.initialStateDirectory = context.settings.initialStateDirectory;
    rc.dt = routingStepMinutes;
    reservoirs.resize(static_cast<size_t>(counts.SP) + 1);
    for (int n = 1; n <= counts.SP; ++n) {
        reservoirs[n] = std::make_unique<SP_class>();
        reservoirs[n]->SetContext(rc);
        if (lakesOn) BindLakeGrids(*reservoirs[n]);
    }
}

// Collects the grids a lake needs. ponding_storage is used when present, otherwise
// ponding_storage_top. The transpiration, evaporation and q_downext grids may be absent and stay
// null. Every tracer needs a stack of levels, or the run stops with code 33.
void routingclass::BindLakeGrids(SP_class& reservoir) {
    GridTable& table = *gridTable;
    auto required = [&](const char* name) { return table[RequireGrid(name)].grid; };
    auto optional = [&](const char* name) {
        const int index = FindGrid(name, false);
        return index > 0 ? table[index].grid : nullptr;
    };
    LakeGrids g;
    g.lakeCodes = required("lake_codes");
    g.maxPonding = required("max_ponding_storage");
    g.ponding = FindGrid("ponding_storage", false) > 0 ? required("ponding_storage") : required("ponding_storage_top");
    g.zones = required("zonegrid_soilmodel");
    g.elevation = required("[elevation_model]");
    g.transpiration = optional("real_transpiration0");
    g.interceptionEvaporation = optional("interception_evaporation0");
    g.snowEvaporation = optional("snow_evaporation");
    g.qDownExt = optional("q_downext");
    g.precOnLakes = required("PrecOnLakes");
    g.tracerStorage.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
    for (int t = 1; t <= tracerCount; ++t) {
        const std::string name = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
        double*** stack = table[RequireGrid(name)].stack;
        if (!stack) fail(*log, 33, name, " has no levels in memory,\nThese data are needed within ", moduleName);
        g.tracerStorage[t] = stack;
    }
    reservoir.BindLakeGrids(g, readGridsFlag);
}

void routingclass::SetAblaufModus(std::FILE*, int element, const std::string& text, std::size_t& pos, int subint,
                                  const StepDate& start) {
    long number = 0;
    // Skips the two letters of "AL". The number after them must lie between 0 and 1000000000,
    // otherwise the run stops with code 44.
    pos += 2;
    if (!routing_text::read_long(text, pos, number) || number < 0 || number > 1000000000L)
        fail(*log, 44, elementPlace, "error reading routing description TG ", outletCode,
             ": no abstraction number after \"AL\"");
    // Elements are counted OL, SUMTRIB, ZL, then AL, so the first AL element gets slot 1; at()
    // rejects a slot outside the list.
    const int n = element - (counts.OL + counts.SUMTRIB + counts.ZL);
    this->subint = subint;
    abstractionNumbers.at(static_cast<size_t>(n)) = static_cast<int>(number);
    AL_class& a = *abstractions[static_cast<size_t>(n)];
    a.number = static_cast<int>(number);
    a.SetPlace(elementPlace);
    a.ReadElement(text, pos, routing_text::element_end(text, pos), start);
}

void routingclass::SetSpeicherParams(std::FILE*, int element, const std::string& text, std::size_t& pos, int subint) {
    long number = 0;
    pos += 2;
    if (!routing_text::read_long(text, pos, number) || number < 0 || number > 1000000000L)
        fail(*log, 35, elementPlace, "error reading routing description TG ", outletCode,
             ": no reservoir number after \"SP\"");
    this->subint = subint;
    const int n = element - (counts.OL + counts.SUMTRIB + counts.ZL + counts.AL);
    SP_class& s = *reservoirs.at(static_cast<size_t>(n));
    s.SetPlace(elementPlace);
    s.ReadElement(static_cast<int>(number), text, pos, routing_text::element_end(text, pos));
    // Order matters: the lake table is built before the ponding grids fill the volume, the start
    // volume is checked against the table, and only then is the lake set to it.
    s.BuildLakeTable();
    s.WriteOutputHeader();
    if (readGridsFlag != 0) s.InitVolumeFromPonding();
    // Above its table's top every lake cell holds more than its ponding
    // storage: a start volume its cells cannot hold is a misprint.
    if (readGridsFlag == 0 && s.IsLake() && !s.volumeTable.empty() && s.storage[0] > s.volumeTable.front())
        fail(*log, 213, elementPlace, "Error in initialization for lake ", s.lakeCode, " (TG ", outletCode,
             "): its start volume V0 = ", s.storage[0], " m3 is above the volume ", s.volumeTable.front(),
             " m3 of its highest level ", s.levelTable.front(),
             " m a.s.l. (elevation model + max_ponding_storage of its cells).");
    s.SetLakeVolume(s.storage[0]);
}

// Turns the numbers that a reservoir-fed from-file abstraction replaces into slots, and the first
// slot with a given number wins. A 0 stays 0, and a number no abstraction has adds nothing, so
// there can be fewer positions than numbers. All AL elements must be read first.
void routingclass::ResolveAbstractionLinks() {
    for (int n = 1; n <= counts.AL; ++n) {
        AL_class& a = *abstractions[static_cast<size_t>(n)];
        if (a.mode != kInternFromFileFromReservoir) continue;
        for (int number : a.replacedAbstractions) {
            if (number == 0) {
                a.replacedPositions.push_back(0);
                continue;
            }
            for (int p = 1; p <= counts.AL; ++p)
                if (abstractionNumbers[static_cast<size_t>(p)] == number) {
                    a.replacedPositions.push_back(p);
                    break;
                }
        }
    }
}

// Rule sections are read from the one file in slot order.
void routingclass::ReadReservoirRules(std::FILE* file) {
    for (int n = 1; n <= counts.SP; ++n) reservoirs[static_cast<size_t>(n)]->ReadRuleSection(file, controlFilePath);
}

void routingclass::ReadAbstractionRules(std::FILE* file) {
    for (int n = 1; n <= counts.AL; ++n) abstractions[static_cast<size_t>(n)]->ReadRuleSection(file, controlFilePath);
}

void routingclass::RegisterReservoirLevels(ReservoirLevels& levels) {
    reservoirLevels = &levels;
    for (int n = 1; n <= counts.SP; ++n) reservoirs[static_cast<size_t>(n)]->RegisterInReservoirLevels(levels);
}

// Only the last reservoir registers in the bypass; its outflow is the one that ends up as the
// outlet's flow in RouteOutlet.
void routingclass::RegisterLakeBypass(LakeBypass& bypass) {
    lakeBypass = &bypass;
    if (counts.SP > 0) reservoirs[static_cast<size_t>(counts.SP)]->RegisterInLakeBypass(bypass);
}

// After every description registered its reservoirs: connections find their
// targets, channels learn whether a connected lake takes their water, and each
// reservoir starts with the outflow its volume gives.
void routingclass::InitReservoirOutflow() {
    // A tributary channel is marked when its code is in the bypass map with a non-zero value; all
    // other channels stay 0.
    const int tributaries = counts.OL + counts.SUMTRIB;
    bypassed.assign(channels.size(), 0);
    if (lakeBypass)
        for (int k = 1; k <= tributaries; ++k) {
            const auto it = lakeBypass->find(channels[static_cast<size_t>(k)].code);
            bypassed[static_cast<size_t>(k)] = it != lakeBypass->end() && it->second != 0;
        }
    const double dt = routingStepMinutes;
    for (int n = 1; n <= counts.SP; ++n) {
        SP_class& s = *reservoirs[static_cast<size_t>(n)];
        if (!s.ConnectTarget())
            fail(*log, 29, "error in control file, section [abstraction_rule_reservoir_", s.lakeCode,
                 "]: TargetReservoir ", s.TargetReservoir, " is no reservoir of ", moduleName);
        // The start outflow comes from the start date alone, with no inflow arrays and no flows.
        s.outflow = s.ComputeOutflow(nullptr, nullptr, 0, 0, start.month, 0.0, dt, minToIntEndHours, start.day,
                                     start.hour, start.minute);
        // Caps the outflow at what storage can give over one step. Storage 3000 m3, outflow 2 m3/s
        // and dt 60 minutes would take 7200 m3, so the outflow becomes 3000 / 60 / 60 = 0.833
        // m3/s.
        if (s.storage[0] < dt * s.outflow * 60.0) s.outflow = s.storage[0] / 60.0 / dt;
    }
}

// Appends without clearing, so one list can gather the reservoirs of several descriptions.
void routingclass::CollectReservoirs(std::vector<SP_class*>& list) {
    for (int n = 1; n <= counts.SP; ++n) list.push_back(reservoirs[static_cast<size_t>(n)].get());
}

void routingclass::FlushOutputs() {
    for (int n = 1; n <= counts.AL; ++n) abstractions[static_cast<size_t>(n)]->FlushIfBuffered(1);
    for (int n = 1; n <= counts.SP; ++n) reservoirs[static_cast<size_t>(n)]->FlushIfBuffered(1);
}

void routingclass::CleanupOutletElements(std::string& text) {
    // The size check skips elements that were never created; the text gains the numbers, as in ",
    // --> ALs...3,5,".
    if (counts.AL > 0 && abstractions.size() > static_cast<size_t>(counts.AL)) {
        text += ", --> ALs...";
        for (int n = 1; n <= counts.AL; ++n) {
            abstractions[static_cast<size_t>(n)]->FlushIfBuffered(1);
            text += std::to_string(abstractionNumbers[static_cast<size_t>(n)]) + ",";
        }
    }
    if (counts.SP > 0 && reservoirs.size() > static_cast<size_t>(counts.SP)) {
        text += ", --> SPs...";
        for (int n = 1; n <= counts.SP; ++n) {
            reservoirs[static_cast<size_t>(n)]->FlushIfBuffered(1);
            text += std::to_string(reservoirs[static_cast<size_t>(n)]->lakeCode) + ",";
        }
    }
    abstractionPointers.clear();
    abstractions.clear();
    reservoirs.clear();
}

// The outlet's river gives irrigation what the reservoirs do not (first
// description in the sub-step only; what it cannot carry stays owed); its
// availability is what it carries in the model step at this rate. Returns the
// volume (m3) the reservoirs give in the sub-step.
double routingclass::ChargeOutletIrrigation(double area, double dt) {
    const int o = outletIndex;
    const IrrigationDemand& d = irrigationDemand[o];
    const double relativeArea = abfrel->relativeArea[static_cast<size_t>(o)];
    // Runs only while the outlet's availability is still 0 and both relative areas are positive.
    if (maxIrrigation[0][o] == 0.0 && d.relativeArea > 0.0 && relativeArea > 0.0) {
        // Availability as a depth over the subbasin's own area, the charge over the routed one.
        maxIrrigation[0][o] = relativeArea / d.relativeArea * subStepInput[0][o] / areaFactor * subStepsPerStep;
        for (int r = 1; r <= tracerCount; ++r) maxIrrigation[r][o] = subStepInput[r][o];
        const double toOutlet = areaFactor * d.relativeArea / relativeArea;
        // taken is the demand's weightSum moved onto the routed area: areaFactor 1, demand
        // relativeArea 0.2 and own relativeArea 0.4 give toOutlet 0.5.
        const double taken = toOutlet * d.weightSum;
        // The outlet pays what it carries; the rest stays owed. A flow the
        // rivers' re-infiltration drew below 0 pays nothing and stays as it
        // is: setting it to 0 made that water.
        for (int l = 1; l <= subint; ++l) {
            double& q = splitInput[0][l][o];
            // A split of 0.5 facing a charge of 0.8 drops to 0; a split of -0.2 is left as it is.
            q -= std::min(taken, std::max(q, 0.0));
        }
        const double paid = std::min(taken, std::max(subStepInput[0][o], 0.0));
        subStepInput[0][o] -= paid;
        // With taken 0.8, paid 0.5 and toOutlet 0.5, the unpaid depth grows by 0.3 / 0.5 = 0.6.
        if (unpaidIrrigation && paid < taken) unpaidIrrigation[o] += (taken - paid) / toOutlet;
    }
    // The reservoirs' share is read even when the charge above was skipped, and is turned from a
    // depth into m3 for the sub-step.
    return dt * 60.0 * MmToCubicMetres(maxIrrigationFromReservoirs[0][o], area, dt);
}

// Routes one sub-step at the outlet. Abstractions take their water, the reservoirs in turn take
// the outlet's flow and replace it with their outflow, and inflow places fed by abstractions
// receive what was taken. Abstractions that draw on a reservoir run inside the reservoir loop.
void routingclass::RouteOutlet(const StepDate& date, int subStep, double subStepCount) {
    const long minute = date.minute, hour = date.hour, day = date.day, month = date.month, year = date.year;
    // A step with month 0 charges no irrigation and gives the last reservoir no volumes.
    const bool dated = month > 0;
    // The initial passes (year 0) fill the channels: reservoirs hold their
    // state and the outflow they started with, and nothing is written.
    const bool initial = year == 0;
    const int o = outletIndex;
    const int S = subbasinCount;
    const double dt = routingStepMinutes;
    const double A = totalArea / areaFactor;
    const int nAL = counts.AL;
    const int nSP = counts.SP;
    const double irrigationVolume = dated && irrigationDemand ? ChargeOutletIrrigation(A, dt) : 0.0;
    // The reservoirs' share of the sub-step as irrigation handed it to the cells.
    const double askedOfReservoirs = irrigationVolume > 0.0 ? maxIrrigationFromReservoirs[0][o] : 0.0;
    // Reset each sub-step; ComputeAbstraction adds to it, and the last reservoir receives the
    // total as a volume.
    abstractedWater = 0.0;

    // Writes an abstraction's water into inflow place S + target, in input and in every split,
    // along with the outlet's current tracer values.
    auto feed_inflow = [&](int target, double value) {
        const int i = S + target;
        for (int l = 1; l <= subint; ++l) {
            splitInput[0][l][i] = value;
            for (int r = 1; r <= tracerCount; ++r) splitInput[r][l][i] = subStepInput[r][o];
        }
        subStepInput[0][i] = value;
    };

    if (nAL > 0) {
        // With reservoirs, the abstractions draw on the last reservoir's storage less the
        // irrigation volume, as a depth per step; without reservoirs, they draw on the outlet's
        // flow.
        availableWater = nSP > 0 ? CubicMetresToMm((reservoirs[nSP]->storage[0] - irrigationVolume) / dt / 60.0, A, dt)
                                 : subStepInput[0][o];
        for (int n = 1; n <= nAL; ++n) {
            AL_class& a = *abstractions[static_cast<size_t>(n)];
            if (a.mode == kInternWithRuleFromReservoir) continue;
            const double taken =
                a.ComputeAbstraction(subStepInput, abstractedWater, availableWater, year, month, day, hour, minute);
            reservoirInflow[0] = MmToCubicMetres(taken, A, dt);
            for (int r = 1; r <= tracerCount; ++r)
                reservoirInflow[r] = nSP > 0 ? reservoirs[nSP]->storage[r] : subStepInput[r][o];
            if (dated && !initial) a.AppendOutputRow(year, month, day, hour, minute, reservoirInflow.data());
            // Without reservoirs, the taken depth leaves the outlet and each split at once; with
            // reservoirs, it reaches the last one as the abstraction volume.
            if (nSP == 0) {
                subStepInput[0][o] -= taken;
                for (int l = 1; l <= subint; ++l) splitInput[0][l][o] -= taken;
            }
            if (a.mode == kIntern || a.mode == kInternWithRule) feed_inflow(a.number, reservoirInflow[0]);
        }
    }

    // Reservoirs run in order, and each takes as inflow the outlet depth the previous one left, so
    // they form a chain. Only the last gets the irrigation and abstraction volumes.
    for (int n = 1; n <= nSP; ++n) {
        SP_class& s = *reservoirs[static_cast<size_t>(n)];
        reservoirInflow[0] = MmToCubicMetres(subStepInput[0][o], A, dt);
        const bool last = n == nSP;
        const double irrigation = last && dated ? irrigationVolume : 0.0;
        const double abstraction = last && dated ? dt * 60.0 * MmToCubicMetres(abstractedWater, A, dt) : 0.0;
        // In the initial passes the reservoir keeps its state and start outflow. For the owed
        // share that follows: 0.4 mm asked, 1000 m3 charged and 750 m3 taken leave 0.4 * 250 /
        // 1000 = 0.1 mm owed by the river.
        if (!initial)
            s.RunSubStep(channelBuffer, subStepInput, reservoirInflow.data(), abstractionPointers.data(), nAL, dt,
                         irrigation, abstraction, year, month, day, hour, minute,
                         static_cast<int>(subStepsPerStep), subStep, static_cast<int>(subStepCount));
        // The cells received what the reservoir could not give: the river owes it.
        if (last && !initial && irrigation > 0.0 && s.takenIrrigation < irrigation)
            owedByReservoirs = askedOfReservoirs * (irrigation - s.takenIrrigation) / irrigation;
        // An abstraction of 200 m3 of which 150 m3 was given scales each intern abstraction's
        // inflow place, and its splits, by 0.75.
        if (last && !initial && abstraction > 0.0 && s.takenAbstraction < abstraction) {
            // A lake that held less than its abstractions asked for: they get what it gave.
            const double share = s.takenAbstraction / abstraction;
            for (int j = 1; j <= nAL; ++j) {
                const AL_class& a = *abstractions[static_cast<size_t>(j)];
                if (a.mode != kIntern && a.mode != kInternWithRule) continue;
                const int i = S + a.number;
                subStepInput[0][i] *= share;
                for (int l = 1; l <= subint; ++l) splitInput[0][l][i] *= share;
            }
        }
        // Runs for every reservoir in the chain, so the places these abstractions feed end up with
        // the values from the last one; their rows are written whenever the year is above 0.
        for (int j = 1; j <= nAL; ++j) {
            AL_class& a = *abstractions[static_cast<size_t>(j)];
            if (a.mode != kInternWithRuleFromReservoir) continue;
            reservoirInflow[0] = a.currentAbstraction[0];
            for (int r = 1; r <= tracerCount; ++r) reservoirInflow[r] = s.storage[r];
            feed_inflow(a.number, reservoirInflow[0]);
            if (year > 0) a.AppendOutputRow(year, month, day, hour, minute, reservoirInflow.data());
        }
        // The outflow in m3/s becomes the outlet's depth, the same way CubicMetresToMm converts
        // it, and that depth is the next reservoir's inflow.
        subStepInput[0][o] = s.outflow * 0.06 * dt / A;
        for (int r = 1; r <= tracerCount; ++r) subStepInput[r][o] = s.storage[r];
        for (int r = 0; r <= tracerCount; ++r)
            for (int l = 1; l <= subint; ++l) splitInput[r][l][o] = subStepInput[r][o];
        if (dated && !initial) {
            // The last reservoir's storage, as a depth per step, is what the reservoirs can give
            // irrigation next time; ChargeOutletIrrigation reads it back.
            if (last && maxIrrigationFromReservoirs) {
                maxIrrigationFromReservoirs[0][o] = CubicMetresToMm(s.storage[0] / 60.0 / dt, A, dt);
                for (int r = 1; r <= tracerCount; ++r) maxIrrigationFromReservoirs[r][o] = s.storage[r];
            }
            s.AppendOutputRow(year, month, day, hour, minute);
        }
    }
}
