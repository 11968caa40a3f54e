# Luxembourg in summer: the run of run.ctl (made from it by make_summer.py)
# from 1 June to 31 August 2023 (2208 hourly steps), driven by the summer
# station files of meteo_summer/ (make_meteo.py summer), with irrigation of
# the grassland of two subbasins (irrigation_codes.asc): subbasin 31 by soil
# moisture from groundwater, subbasin 11 by a date list from the Upper Sure
# reservoir and its river. Run it from this folder:
#   mkdir -p out_summer && ../../build/app/tarnuvzo64 run_summer.ctl
# show.sh summer maps the irrigation sum of the summer.
#
# $meteo_inputs is the number of meteorological inputs read from the top of
# [meteo_names]: 6, all of them. There is no run of the terrain alone: the
# sub-models need the weather (with 0 the set-up stops with 33).
$set $meteo_inputs = 6
$set $in = ./
$set $out = out_summer/

[output_interval]
720    # progress report every 720 hours
0      # interpolation warnings off
0
0      # the time stamp of a record is the end of its hour
WriteAsciiGrids = 1
DefaultOutputDirectory = $out

[output_list]
4      # the gauges of subbasins.txt (plot_hydrograph.py, plot_runoff.py):
11     # Upper Sure lake, outflow at the dam (Esch-sur-Sure)
12     # Clerve at its mouth (Kautenbach)
19     # Alzette at Ettelbruck
20     # Sure at Diekirch

[coordinates]
49.8   # geographic latitude
6.1    # geographic longitude
15.0   # reference meridian: station time is CET
0.0    # time shift of data time to local time

[meteo_data_count]
$meteo_inputs

[meteo_names]
temperature
precipitation
air_humidity
wind_speed
global_radiation
sunshine_duration

[model_time]
1      # start hour
1      # start day
6      # start month
2023   # start year
24     # end hour
31     # end day
8      # end month
2023   # end year

[zone_grid]
$in//zones.asc

[elevation_model]
$in//dem.asc

[standard_grids]
13
$in//irrigation_codes.asc irrigation_codes 0   # 1, 2: the irrigation types of [irrigation_table]
$in//river_links.asc river_links 0
$in//flow_times.asc flow_times 0 writecode = 8
$in//regions.asc regression_regions 0
$in//landuse_arable.asc landuse 0   # forest, grassland and arable land (make_arable.py)
$in//zones.asc zonegrid_soilmodel 0   # the subbasins of the snow model
albedo.asc albedo 0 readcode = 0 defaultValue = 0.2 writecode = 3   # the start state (spinup.sh), then set by the land use and the snow
$in//soil_types.asc soil_types 0
max_ponding_storage.asc max_ponding_storage 0 readcode = 0 defaultValue = 0.005   # m, made
lake_codes.asc lake_codes 0 readcode = 0 defaultValue = -9999   # made: no lake cells (see [lake_model])
$in//river_depth.asc river_depth 0   # surface routing: river cells (the streams of river_links.asc)
$in//river_width.asc river_width 0
surface_storage.asc SurfStorSiltingUp 0 writecode = 3 readcode = 0 defaultValue = 0   # surface water (mm): the start state (spinup.sh), written at the end (balance.py)

[variable_grids]
14
# The groundwater model's parameters, by the geology (make_groundwater.py,
# step 9 of prepare.sh, made the files read; its header gives every value and
# why). Items: file, name, fill code, default value; write code; read flag
# (0: made from the default value, the file is not read). Layer 1 is the soil
# profile: the model replaces its thickness by the profile depth of the soil
# type (2.3 m Gutland, 1.62 m Oesling).
aquifer_thickness_1.asc aquifer_thickness_1 0 1
0
0
$in//gw_k.asc gw_k_x_1 0 1e-5   # m/s: the unit below the soil
0
1
$in//gw_k.asc gw_k_y_1 0 1e-5
0
1
gw_storage_coeff_1.asc gw_storage_coeff_1 0 0.1   # drainable pore space of the soil
3      # as the soil columns left it at the end of the run (balance.py)
0
$in//gw_fixed_head.asc gw_boundary_fix_h_1 0 -9999   # m: the outlet's river cells
0
1
gw_boundary_fix_q_1.asc gw_boundary_fix_q_1 0 -9999   # no wells
0
0
$in//gw_thickness.asc aquifer_thickness_2 0 30   # m: sandstone 50, marl 20, weathered slate 10
0
1
$in//gw_k.asc gw_k_x_2 0 1e-5   # m/s: sandstone 3e-5, marl 5e-7, slate 3e-6, valley gravel 1e-4
0
1
$in//gw_k.asc gw_k_y_2 0 1e-5
0
1
$in//gw_storage.asc gw_storage_coeff_2 0 0.05   # specific yield: sandstone 0.08, marl 0.03, slate 0.02, gravel 0.1
0
1
$in//gw_fixed_head.asc gw_boundary_fix_h_2 0 -9999
0
1
gw_boundary_fix_q_2.asc gw_boundary_fix_q_2 0 -9999
0
0
$in//gw_leakage.asc gw_kolmation_1 0 1e-6   # 1/s: leakage between the soil and the aquifer (marl 1e-7)
0
1
$in//river_bed.asc kolmation 0 1e-4   # 1/s: the river bed, through which the river and brook cells' columns give the water
0
1

[region_transition_distance]
2000   # metres: cantons blend over two cells

# Codes of landuse.asc, all in the block form. The forest has an
# interception capacity of 0.35 mm per unit of LAI; the grassland takes the
# capacity of [interception_model]. The grassland's canopy resistance is
# given on the 15th of every month (90 s/m in winter, 50 s/m in June and
# July). Luxembourg's grassland is permanent, mown and grazed: it keeps a
# green sward through the winter (LAI 2, cover 0.85) and grows from March,
# when the days pass 5 degC in the Gutland, to LAI 3 and a closed cover in
# mid April and 4 at the first cut in June; roots reach 0.3-0.4 m (the
# ranges for grasses compiled by Breuer, Eckhardt and Frede 2003, Plant
# parameter values for models in temperate climates, Ecological Modelling
# 169, 237-293). The forest is two thirds broadleaved (beech, oak) and one
# third spruce and Douglas fir, mostly in the Oesling: LAI 3 in winter (the
# conifers' needles and the broadleaves' bare stems), the beech's leaves
# unfolding from late April (day 105) to full leaf (LAI 7) in late May
# (day 150). The forest's n-factors of the soil heat transfer (0.4 freezing,
# 0.8 thawing): canopy and litter shelter the soil.
# The arable land (code 3, a third of the cells: make_arable.py) grows a
# spring cereal: seedbed tillage on 20 March (day 79), full cover in June,
# harvest in late July, stubble ploughed on 15 November (day 319). Both
# tillage days fall in the winter half-year; over the winter the ploughed soil
# lies nearly bare (5 % cover, 5 % residues), open to silting-up.
# Surface routing: every land use flows with a fixed Strickler coefficient
# SR_K_ST = 1/n (SR_cultivation = other; the stem and crop-row keys act only
# for conserving and nonconserving tillage), n for shallow overland flow from
# USDA SCS (1986) TR-55, table 3-1, and Engman (1986): woods 0.4 (light
# underbrush) to 0.8 (dense), taken 0.6; dense grass 0.24, Bermuda grass
# 0.41, taken 0.3; cultivated soil 0.06 (residue cover up to 20 %) to 0.17
# (above), taken 0.1.
[landuse_table]
3
1 forest method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 105 150 250 320 366;
  Albedo = 0.14 0.14 0.12 0.12 0.14 0.14;
  rsc = 110 110 65 75 110 110;
  LAI = 3.0 3.0 7.0 6.0 3.0 3.0;
  Z0 = 1.0 1.0 1.2 1.2 1.0 1.0;
  VCF = 0.85 0.85 0.95 0.95 0.85 0.85;
  RootDepth = 1.0 1.0 1.5 1.4 1.0 1.0;
  AltDep = 0 0.02 0.02 -0.02 -0.02 0;
  IntercepCap = 0.35;
  nf_freezing = 0.4; nf_thawing = 0.8;
  SR_cultivation = other; SR_K_ST = 1.7;            # n = 0.6
}
3 arable method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 79 140 180 210 319 366;
  Albedo = 0.2 0.2 0.2 0.2 0.2 0.2 0.2;
  rsc = 100 100 70 60 100 100 100;
  LAI = 0.2 0.2 2.0 4.0 0.5 0.2 0.2;
  Z0 = 0.01 0.01 0.05 0.1 0.03 0.01 0.01;
  VCF = 0.05 0.05 0.5 0.9 0.2 0.05 0.05;
  RootDepth = 0.2 0.2 0.5 0.8 0.3 0.2 0.2;
  AltDep = 0 0 0 0 0 0 0;
  SoilTillage = 79 319;                             # seedbed, ploughing
  SR_ResidCovrg = 0.05 0.05 0.05 0.05 0.4 0.05 0.05;  # stubble after harvest
  SR_cultivation = other; SR_K_ST = 10;             # n = 0.1
}
2 grassland method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 15 46 74 105 135 166 196 227 258 288 319 349;
  Albedo = 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22;
  rsc = 90 90 75 60 55 50 50 55 65 75 90 90;
  LAI = 2.0 2.0 2.3 3.0 3.8 4.0 3.5 3.5 3.3 2.8 2.2 2.0;
  Z0 = 0.02 0.02 0.02 0.022 0.034 0.042 0.045 0.048 0.045 0.027 0.02 0.02;
  VCF = 0.85 0.85 0.9 0.95 0.95 0.95 0.95 0.95 0.95 0.9 0.85 0.85;
  RootDepth = 0.3 0.3 0.3 0.35 0.4 0.4 0.4 0.4 0.4 0.35 0.3 0.3;
  AltDep = 0 0 0.025 0.025 0.025 0.025 0 -0.025 -0.025 -0.025 0 0;
  SR_cultivation = other; SR_K_ST = 3.3;            # n = 0.3
}

# Soil types of soil_types.asc (prepare.sh: by elevation), 20 numerical
# layers each. Van Genuchten parameters are the class means of Carsel and
# Parrish (1988) for the USDA texture of each horizon; in the stony Oesling
# soils theta_sat and theta_res are scaled by the fine-earth share (1 - stone
# volume). The conductivity is the class mean but in the Oesling (below).
[soil_table]
2
# Gutland (marl, sandstone, loess cover): deep loamy Luvisol, 2.3 m.
# Horizons: loam Ap, clay loam Bt, silty clay loam weathered marl.
1 gutland_loam MultipleHorizons {
  layers = 4 6 10;
  thickness = 0.05 0.1 0.15;         # m, per layer of each horizon
  ksat = 2.89e-6 7.22e-7 1.94e-7;    # m/s
  theta_sat = 0.43 0.41 0.43;
  theta_res = 0.078 0.095 0.089;
  alpha = 3.6 1.9 1.0;               # 1/m
  Par_n = 1.56 1.31 1.23;
  psi_FC = 330 330 330;              # cm
  GrainSizeDist = 0.4 0.4 0.2 0 0 0 0;   # Ap: sand silt clay stones1..4
}
# Oesling (Devonian slate): shallow stony silt-loam Cambisol, 1.62 m.
# Horizons: silt loam A (20 % stones), silt loam Bw in the periglacial slope
# deposit (40 %), weathered slate with a sandy loam matrix (60 %). The stony
# slope deposit conducts like a coarser soil (stones, root channels): both
# horizons take the sandy loam class mean, rounded to 1e-5 m/s. The weathered
# slate conducts less, somewhere between slate and shale (1e-13..1e-9 m/s) and
# fractured rock (up to 1e-4 m/s; Freeze and Cherry 1979, table 2.2): water
# perched on it leaves as interflow, sideways through the loose stony deposit
# that frost and solifluction spread over the slate's slopes, the rest seeps
# into the weathered rock below. Its 3e-7 m/s is calibrated, the one value of
# the set-up that is: of 1e-8, 1e-7, 3e-7, 1e-6 and 3e-6 m/s it put the
# Oesling's base-flow index nearest 0.5 (README, Measurements).
2 oesling_stony_silt_loam MultipleHorizons {
  layers = 4 6 10;
  thickness = 0.05 0.07 0.1;         # m, per layer of each horizon
  ksat = 1e-5 1e-5 3e-7;             # m/s
  theta_sat = 0.36 0.27 0.164;
  theta_res = 0.054 0.040 0.026;
  alpha = 2.0 2.0 7.5;               # 1/m
  Par_n = 1.41 1.41 1.89;
  psi_FC = 330 330 100;              # cm
  GrainSizeDist = 0.16 0.52 0.12 0.1 0.1 0 0;   # A: silt loam, 20 % slate 2-20 mm
}

# Meteorological inputs. Items: method; station file; regression file (not
# read by methods 1 and 4); result grid; write code; scaling factor;
# statistic file and statcode; N (values outside -N..N are missing); idw
# weight; idw share (method 3); search radius (m); anisotropy direction and
# ratio; lower limit and its replacement; upper limit and its replacement;
# scenarios off.

# Regression on elevation, fitted to the stations at every step, plus
# inverse distance weighting of what it leaves. The third line: one
# regression below 1000 m, no inversion, tolerance 200 m, no overlap, no
# clusters.
[temperature]
11
$in//meteo_summer/temperature.dat
1000 1500 200 0 0
temperature.asc
70     # monthly means
1.0
temperature.stat 2024   # daily means of every subbasin
999
2.0
0.5
60000
0.0
1.0
-50.0
-50.0
50.0
50.0
0

[precipitation]
1
$in//meteo_summer/precipitation.dat
none
precipitation.asc
30     # monthly sums
1.0
precipitation.stat 4024   # daily sums of every subbasin
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
200.0
200.0
0

# Relative humidity in per cent in the station file, 0..1 on the grid.
[air_humidity]
1
$in//meteo_summer/air_humidity.dat
none
air_humidity.asc
0
0.01
air_humidity.stat 0
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
100.0
100.0
0

[wind_speed]
1
$in//meteo_summer/wind_speed.dat
none
wind_speed.asc
0
1.0
wind_speed.stat 0
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
60.0
60.0
0

[global_radiation]
1
$in//meteo_summer/global_radiation.dat
none
global_radiation.asc
30     # monthly sums
1.0
global_radiation.stat 0
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
1200.0
1200.0
0

# Each cell takes the value of its nearest station.
[sunshine_duration]
4
$in//meteo_summer/sunshine_duration.dat
none
sunshine_duration.asc
0
1.0
sunshine_duration.stat 0
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
1.0
1.0
0

[irrigation]
1      # irrigation on
60     # time interval in minutes
irrigation_groundwater.stat 4024   # daily sums of the water from groundwater
irrigation_surface_water.stat 4024   # daily sums of the water from rivers and reservoirs

# code name method origin, then by method: 3 the suctions (m) where irrigation
# starts and up to which it fills; 1 two suctions (not used) and the dated
# events: month day mm per day. Origin 1 groundwater, 2 surface water.
[irrigation_table]
2
1 grassland_from_groundwater 3 1 4.0 1.0
2 grassland_from_the_river 1 2 10.0 3.45 13
  6 5 15.0
  6 12 15.0
  6 19 15.0
  6 26 15.0
  7 3 15.0
  7 10 15.0
  7 17 15.0
  7 24 15.0
  7 31 15.0
  8 7 15.0
  8 14 15.0
  8 21 15.0
  8 28 15.0

[radiation_correction]
1      # correction of radiation and temperature by slope, aspect and shading
60     # time interval in minutes
1      # method
corr_temperature.asc
0      # write code
2.0    # temperature scaling
radiation_correction.asc
70     # monthly means of the correction factor
shadow.asc
0
1      # recompute every step
4      # sub-intervals per step

[substance_transport]
0      # number of tracers

[precipitation_correction]
1      # switch: P' = P (a + b u) with the wind speed u of the cell
0.5    # threshold temperature between rain and snow
1.05   # rain constant a
0.01   # rain slope b per wind speed
1.2    # snow constant a
0.1    # snow slope b per wind speed

[RegionalSuperposition]
0      # flow control parameter
60     # time interval in minutes

# Potential evapotranspiration after Penman-Monteith, hourly. Items: method;
# Hamon and Haude monthly factors and the Wendling coast factor (not used by
# method 1); then grid, write code and statistic of the potential
# transpiration, real transpiration, potential and real evaporation, snow
# evaporation and potential interception evaporation; statistic of the
# corrected radiation; radiation and sunshine polynomials; clear-sky
# transmissivity and its amplitude; elevation scale and monthly daily
# temperature amplitudes; day share of the amplitude and its variability;
# cloudiness statistic.
[evapotranspiration]
1      # flow control parameter
60     # time interval in minutes
1      # method: Penman-Monteith
1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2
0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2
1.0
pet.asc
30     # monthly sums
pet.stat 4024   # daily sums of every subbasin
etr.asc
0
etr.stat 4024   # daily sums: all evaporation but the canopy sublimation; etr_Layer_1.stat the transpiration
pet_soil.asc
0
pet_soil.stat 0
etr_soil.asc
0
etr_soil.stat 4024   # soil evaporation; the pond and the water standing on the ground serve the transpiration first (etr_Layer_1)
snow_evaporation.asc
30     # monthly sums
snow_evaporation.stat 4024
pet_interception.asc
0
pet_interception.stat 0
rg_corrected.stat 0
0.23 0.33 0.34 0.10      # a0..a3
0.072 -0.808 1.749 -0.239  # CS0..CS3
0.7 0.1                  # clear-sky transmissivity, amplitude
1000                     # m
4 5 7 9 10 10 10 9 8 6 4 3  # daily temperature amplitude (K), January..December
0.6 0.1                  # day share, annual variability
cloudiness.stat 0
HamonCorrectionOpenWater = 1.0

# Degree-day snow: rain and snow split around T0R +- transzone, melt
# (T - T0) x DDF per day, liquid water held up to CWH of the solid storage.
[snow_model]
1      # flow control parameter
60     # time interval in minutes
1      # method: degree-day
1.0    # transzone (K)
0.5    # T0R: rain/snow threshold (degC)
0.0    # T0: melt threshold (degC)
0.1    # CWH
0.5    # CRFR
2.5 2.5 3.0 3.5 4.0 4.0 4.0 4.0 3.5 3.0 2.5 2.5   # DDF (mm per degC and day)
1.0    # wind function constant (not used by method 1)
0.5    # wind function slope (not used by method 1)
0.01   # z0
1.0    # RMFMIN
3.0    # RMFMAX
0.5    # ALBsnow_min
0.9    # ALBsnow_max
rain.asc
30     # monthly sums: more digits than the daily statistic (balance.py)
rain.stat 4024   # daily sums: with snowfall, outflow and evaporation the snow cover's balance (balance.py)
snowfall.asc
30     # monthly sums
snowfall.stat 4024
snow_days.asc
0
snow_days.stat 0
snow_age.asc
0
snow_age.stat 0
snow_albedo.stat 0
snow_outflow.asc
30     # monthly sums: more digits than the daily statistic (balance.py)
snow_outflow.stat 4024
melt.asc
30     # monthly sums
melt.stat 4024   # daily sums of every subbasin
snow_solid.asc
0
snow_liquid.asc
0
snow_storage.stat 2024   # daily means of every subbasin
snow_storage.asc
73     # monthly means, and the storage at the end of the run (balance.py)
0      # storages start empty

# Interception with snow held in the canopy (method 21): the canopy snow
# model splits precipitation, holds snow on the forest, lets it sublimate,
# melt and fall; the liquid part fills the interception storage of LAI x
# capacity, evaporating within the potential transpiration.
[interception_model]
1      # flow control parameter
60     # time interval in minutes
21     # method
throughfall.asc
0
throughfall.stat 0
interception_evaporation.asc
30     # monthly sums
interception_evaporation.stat 4024
interception_storage.asc
3      # at the end of the run (balance.py)
interception_storage.stat 2024   # daily means
0.3    # mm per unit of LAI where the land use gives no capacity
0      # storages start empty
canopy_temperature.asc
0
canopy_temperature.stat 0
canopy_humidity.asc
0
canopy_humidity.stat 0
canopy_radiation.asc
0
canopy_radiation.stat 0
canopy_wind.asc
0
canopy_wind.stat 0
canopy_snow_load.asc
3      # at the end of the run (balance.py)
canopy_snow_load.stat 2024   # daily means
canopy_snow_age.asc
0
canopy_snow_age.stat 0
canopy_snow_albedo.asc
0
canopy_snow_albedo.stat 0
canopy_snow_sublimation.asc
0
canopy_snow_sublimation.stat 4024   # daily sums
canopy_snow_unload.asc
0
canopy_snow_unload.stat 0
canopy_liquid_output.asc
0
canopy_liquid_output.stat 0
0.5    # canopy snow above LAI 0.5
0.3    # and above a roughness length of 0.3 m (the forest)
1.0    # LAI scaling

# Silting-up (sealing and crusting) of the tilled arable land: the kinetic
# energy of the rain on the bare part of the soil since the last tillage lowers
# the infiltration capacity of the surface from X to Y (mm/h); the water input
# beyond it runs off directly (QDSU, which the soil columns add to their direct
# runoff). Statements: X 65 mm/h; Y from the mean grain diameter K (um) and the
# sand fraction L; W 20 J/m2 per mm of rain above 0.05 mm/h; Z 0.01 m2/J; V
# the capacity of the step, with the energy of this step in Q. A rain pause of
# 6 hours ends a rain event (its energy starts afresh).
[SiltingUpModel]
1      # flow control parameter
60     # time interval in minutes
3      # method: the statements below
SDISP.stat 2024   # silting-up disposition: daily means of every subbasin
QDSU.stat 4024    # direct runoff of the sealed surface: daily sums (mm)
silting_disposition.asc
0
rain_pause.asc
0
kinetic_energy.asc
0
tsbb.asc
0
qdsu.asc
30     # monthly sums (show.sh maps them)
1 42   # subbasin codes of the minimum rain pause: 2..41 take the values of 1
0.25 0.25   # days
0      # read control parameter for storage grids: the start state (spinup.sh)
SiltingUpExpressions {
  X = 65;
  Y = 12.2 * K^0.52 * (100*L)^(-0.64);
  W = (P > 0.05) * 20;
  Z = 0.01;
  V = (Y + (X-Y) * EXP(-Z*Q)) * R/60;
}

# The soil columns: Richards equation on the 20 layers with a fixed inner
# step (method 2), ponding up to max_ponding_storage, base flow handed back
# by the groundwater model ([groundwater_flow]). The table starts in layer
# floor(19 / ini_gw_level) + 1 = 15, the layers below it saturated.
# Statistics and grids: a file name and a statcode or write code each.
[unsatzon_model]
1      # flow control parameter
60     # time interval in minutes
2      # method: finite differences, fixed time step
2      # surface water interaction: river cells in link order, exchanging with the groundwater
1      # ponding
0      # drainage off
0      # clay layer off
1e-8   # k_sat of the clay layer (m/s, unused)
1.3    # ini_gw_level
qdrain.stat 0
gw_distance.stat 0
gw_recharge.stat 0
soil_moisture_rel.stat 0
soil_water.stat 2024   # SB_2: daily means of every subbasin (mm)
root_depth_soil.stat 0
infiltration_excess.stat 0
ponding.stat 2024      # pond (mm): daily means
QD.stat 4024           # direct runoff out of its storage: daily sums (mm)
QI.stat 4024           # interflow
QB.stat 4024           # base flow
Qg.stat 4024           # total runoff
gwin.stat 4024        # re-infiltration from the river cells into the soil columns (balance.py)
gwex.stat 0
macropore_infiltration.stat 0
infiltration.stat 0
soil_moisture_rel.asc  # SB_1: relative soil moisture of the root zone
0
soil_water.asc         # SB_2: soil water of the profile (mm)
73     # monthly means, and at the end of the run (balance.py)
root_depth_soil.asc
0
theta                  # stacks: water content, heads, fluxes of the layers
0
hhyd
0
hgeo
0
qdwn
0
gw_distance.asc
0
gw_theta.asc
0
gw_recharge.asc
0
gw_level.asc
0
qdrain.asc
0
saturation.asc
0
infiltration_excess.asc
0
directflow.asc
30     # monthly sums
interflow.asc
30     # monthly sums
baseflow.asc
33     # monthly sums; at the end the groundwater's last hand-back, m/s (balance.py)
gwin.asc
0
gwex.asc
0
ponding.asc
3      # at the end of the run (balance.py)
uprise.asc
0
percolation.asc
0
macropore_infiltration.asc
0
irrigation_soil.asc
10     # the sum of the run (show.sh summer)
0 0    # control point: none
qbottom.txt
theta.txt
hhyd.txt
other.txt
etr.txt
interflow.txt
1 42   # subbasin codes: 2..41 take the values of 1
4 4    # kelsqd: storage constant of direct runoff (h)
40 40  # kelsqi: storage constant of interflow (h)
10 10  # channel network density
1.0 1.0   # kelsqlat (m)
0.1 0.1   # maximum base flow (mm per step)
0.1 0.1   # surface runoff fraction of snowmelt
0      # read control parameter for storage grids: the start state (spinup.sh)
unsatzon_state.txt

# Soil heat transfer: the temperature of the 20 layers of every column,
# implicit in time (method 11), with the latent heat of freezing water; ice
# slows the water in the column. The top is the air temperature times an
# n-factor (below 0 degC the freezing one, above it the thawing one; the
# forest sets its own in [landuse_table], the grassland takes these), the
# bottom a fixed temperature: 11.5 degC at sea level less 0.0065 K per metre,
# about the mean annual air temperature (9.5 degC at 300 m). The profile
# starts linear between the air and that temperature.
[heat_transfer]
1      # switch
11     # method: implicit
0
0
11.5     # lower boundary temperature at sea level (degC)
-0.0065  # its change per metre of elevation (K/m)
800      # heat capacity of the dry soil (J/(kg K))
1450     # dry bulk density (kg/m3)
2.5      # conductivity of the mineral solids (W/(m K)): saturated loam 1.3
1e-10    # hydraulic conductivity of frozen soil, at least (m/s)
0.5562   # conductivity of water (W/(m K))
2.22     # of ice
4187     # heat capacity of water (J/(kg K))
1940     # of ice at -20 degC
2090     # of ice at 0 degC
334000   # latent heat of fusion (J/kg)
1000     # density of water (kg/m3)
1.22     # factor of the freezing curve
0.5      # relative saturation below which a layer counts as frozen (thaw depth)
60       # shortest heat step (s)
1800     # longest heat step (s)
0.7      # n-factor below 0 degC: grass, under the thin snow of the lowlands
1.0      # n-factor above 0 degC
temperature.txt   # profile at the control point (none set)
soil_temperature.stat 0
tsoi   # stack of the layer temperatures (degC), level 0 the lower boundary;
5      # daily at 24:00 as tsoi_YYYYMMDD.024 (soil_temperature.py maps them)
thaw_depth.asc
0
soil_se           # stack of the liquid share of the water in each layer
0

# Surface runoff moves from cell to cell toward the steepest neighbour until it
# reaches a river cell; the subbasins' runoff then passes flow-time zones and
# the storages of [unsatzon_model] and goes to the routing in place of the
# soil model's own runoff concentration.
[SurfaceRoutingModel]
1      # flow control parameter
60     # time interval in minutes
2      # method for flowpath-calculation: all outflow to the steepest neighbour
QDSR.stat 4024   # direct runoff: daily sums (mm)
QISR.stat 4024   # interflow
QBSR.stat 4024   # base flow
QGSR.stat 4024   # total runoff, handed to the routing
sr_velocity      # velocity stack: level 0 the main direction, 1-8 the velocity toward each neighbour (m/s)
2                # every step as sr_v_YYYYMMDD.HHH_001 (flow_velocity.py: monthly maximum, show.sh maps it)
sr_fluxes
0
0.001  # maximum iteration error for A_NL (m)
10     # maximum iteration steps for A_NL
0.0001 # maximum iteration error for the velocity (m/s)
10     # maximum iteration steps for the velocity (method 6: head sweeps)
60     # minimum sub time step (s)
600    # maximum sub time step (s)
0.01   # minimum flow depth for the roughness of the crops (m)
1.0    # concentration factor
0      # read flag (kept only: the block is read by the soil model's flag)
surface_storage.stat 4024   # surface water left at the end of the step: daily sums of the hourly values (/24: the mean, mm)

# Groundwater in two layers under the soil columns: the soil profile and a
# 30 m aquifer below it, heads fixed 1 m below the ground at the outlet's
# river cells. The soil columns hand over their groundwater level, the model
# hands back "baseflow" (what the falling table gives the columns). Solved
# point-iteratively with adaptive over-relaxation, fully implicit. Per layer:
# heads (monthly means, show.sh maps them with the depth to the water table),
# x and y flows, balance (mm, monthly sums). The control point is Mersch.
[groundwater_flow]
1      # flow control parameter
60     # time interval in minutes
1      # method: point-iterative
500    # maxiter
1e-9   # maxerror_allowed, m
1.0    # alpha: fully implicit
0      # sor-parameter: adaptive
0      # heads read from the start state (spinup.sh)
2      # number of layers
50 27  # control point: Mersch (row, column)
gw_point.txt   # in the output directory
1      # ponds used
gw_head_1.asc
70     # monthly means
gw_flow_x_1.asc
0
gw_flow_y_1.asc
0
gw_balance_1.asc
30     # monthly sums
gw_head_2.asc
73     # monthly means, and the heads at the end of the run (balance.py)
gw_flow_x_2.asc
0
gw_flow_y_2.asc
0
gw_balance_2.asc
30

# The subbasins' runoff (Qg of the soil model) routed through the river network.
[routing_model]
1      # flow control parameter
60     # time interval in minutes
1.0 3000.0 20 4   # velocity limits, table rows, sub-intervals
Q_routed.stat 2001   # routed discharge of every subbasin, hourly
none   # no observed discharge
0
0
TG 6 (AE=104.0, AF=1)
  OL 1 (kh=1 kv=6 bh=10.6 bv=106.1 th=0.81 mh=30 mv=15 I=0.0109 L=2000 AE=50.0)
  OL 2 (kh=1 kv=6 bh=9.7 bv=97.2 th=0.77 mh=30 mv=15 I=0.0049 L=3000 AE=42.0)
TG 9 (AE=437.0, AF=1)
  OL 3 (kh=1 kv=6 bh=21.7 bv=216.9 th=1.24 mh=30 mv=15 I=0.0024 L=14000 AE=209.0)
  OL 4 (kh=1 kv=6 bh=16.6 bv=166.4 th=1.06 mh=30 mv=15 I=0.0032 L=8000 AE=123.0)
TG 12 (AE=379.0, AF=1)
  OL 5 (kh=1 kv=6 bh=24.3 bv=243.3 th=1.33 mh=30 mv=15 I=0.0073 L=17000 AE=263.0)
  OL 6 (kh=1 kv=6 bh=15.3 bv=153.0 th=1.01 mh=30 mv=15 I=0.0065 L=4000 AE=104.0)
TG 13 (AE=527.0, AF=1)
  OL 9 (kh=1 kv=6 bh=31.4 bv=313.6 th=1.55 mh=30 mv=15 I=0.0042 L=17000 AE=437.0)
  OL 10 (kh=1 kv=6 bh=11.8 bv=118.1 th=0.86 mh=30 mv=15 I=0.0127 L=5000 AE=62.0)
TG 14 (AE=248.0, AF=1)
  OL 7 (kh=1 kv=6 bh=14.7 bv=147.0 th=0.98 mh=30 mv=15 I=0.0005 L=2000 AE=96.0)
  OL 8 (kh=1 kv=6 bh=11.1 bv=111.2 th=0.83 mh=30 mv=15 I=0.0075 L=4000 AE=55.0)
TG 11 (AE=165.0, AF=1)
  SP 1 (file = $out//upper_sure_lake.txt V0 = 50000000 A0 = 3800000 W0 = 319 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60 UseRunningAvg = 24)
  AL 1 (modus = extern upper_sure_drinking_water.txt 0 1 0.7 m3/s)
TG 17 (AE=613.0, AF=1)
  OL 11 (kh=1 kv=6 bh=19.3 bv=192.7 th=1.16 mh=30 mv=15 I=0.0044 L=14000 AE=165.0)
  OL 12 (kh=1 kv=6 bh=29.2 bv=292.0 th=1.48 mh=30 mv=15 I=0.0075 L=4000 AE=379.0)
TG 19 (AE=833.0, AF=1)
  OL 13 (kh=1 kv=6 bh=34.4 bv=344.3 th=1.64 mh=30 mv=15 I=0.0082 L=6000 AE=527.0)
  OL 14 (kh=1 kv=6 bh=23.6 bv=236.2 th=1.31 mh=30 mv=15 I=0.0028 L=11000 AE=248.0)
TG 20 (AE=1600.0, AF=1)
  OL 17 (kh=1 kv=6 bh=37.1 bv=371.4 th=1.71 mh=30 mv=15 I=0.0113 L=8000 AE=613.0)
  OL 18 (kh=1 kv=6 bh=10.8 bv=108.2 th=0.82 mh=30 mv=15 I=0.0205 L=4000 AE=52.0)
  OL 19 (kh=1 kv=6 bh=40.0 bv=400.0 th=1.88 mh=30 mv=15 I=0.0037 L=5000 AE=833.0)
TG 23 (AE=162.0, AF=1)
  OL 15 (kh=1 kv=6 bh=13.1 bv=130.8 th=0.92 mh=30 mv=15 I=0.0095 L=8000 AE=76.0)
  OL 16 (kh=1 kv=6 bh=11.0 bv=110.2 th=0.83 mh=30 mv=15 I=0.0060 L=4000 AE=54.0)
TG 34 (AE=1672.0, AF=1)
  OL 20 (kh=1 kv=6 bh=40.0 bv=400.0 th=2.29 mh=30 mv=15 I=0.0054 L=10000 AE=1600.0)
  OL 21 (kh=1 kv=6 bh=10.4 bv=103.9 th=0.80 mh=30 mv=15 I=0.0074 L=2000 AE=48.0)
TG 36 (AE=239.0, AF=1)
  OL 22 (kh=1 kv=6 bh=10.4 bv=103.9 th=0.80 mh=30 mv=15 I=0.0146 L=3000 AE=48.0)
  OL 23 (kh=1 kv=6 bh=19.1 bv=190.9 th=1.15 mh=30 mv=15 I=0.0041 L=6000 AE=162.0)
end

# The Upper Sure lake at its dam near Esch-sur-Sure (subbasin 11): the outflow
# follows the stored volume (m3 -> m3/s), 0.7 m3/s go to drinking water.
[abstraction_rule_reservoir_1]
4
0 0
30000000 1
50000000 3
60000000 20

[special_output]
0
60

# The Upper Sure lake is a reservoir of routing, not a lake of cells: the
# lake_codes grid holds no lake, and lakes stay off everywhere.
[lake_model]
0      # flow control parameter

# Observations put into the model (make_assimilation.py made both lists):
# the total snow storage observed on 6 January 2023 at noon, split into its
# liquid and solid parts at the cells' old shares (10 % liquid where there was
# no snow), and the level of the Upper Sure lake at noon of every day, which
# sets the reservoir's level and, on its area, its volume.
[data_assimilation]
0      # flow control parameter
60     # time interval in minutes
2      # number of data-assimilation rules
grid {
  grid-ID = snow_storage_total;
  listfilename = $in//observed_snow.txt;
  options = {
    split-into-liquid-and-solid = true;
    weighing-by-glacierized-fraction = false;
    default-liquid-percentage = 10;
  }
}
reservoir {
  lake-ID = 1;
  AverageWaterTable = 319;
  listfilename = $in//upper_sure_levels.txt;
  options = {
    format = tarnu;
    skiprows = 1;
  }
}
