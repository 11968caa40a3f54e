# Luxembourg with the TOPMODEL build: the same catchment, weather, land use,
# radiation correction, evapotranspiration, snow, interception, routing and
# data assimilation as run.ctl, with the TOPMODEL soil model and Green-Ampt
# infiltration in place of the soil columns. Run it from this folder:
#   mkdir -p out_topmodel && ../../build/topmodel/tarnuvco64 run_topmodel.ctl
# The topographic index ln(a/tan b) is topographic_index.asc
# (topographic_index.py, step 8 of prepare.sh). Outputs go to out_topmodel/;
# those of the weather and the radiation correction are the same bytes as
# run.ctl's in out/ (tools/example.sh compares them); the snow's differ, as
# this build takes the snow evaporation before the snow step.
#
# $meteo_inputs: 6, all of [meteo_names] (with 0 the set-up stops with 33).
$set $meteo_inputs = 6
$set $in = ./
$set $out = out_topmodel/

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
11     # start month
2022   # start year
24     # end hour
30     # end day
4      # end month
2023   # end year

[zone_grid]
$in//zones.asc

[elevation_model]
$in//dem.asc

[standard_grids]
11
$in//topographic_index.asc topographic_faktor 0   # ln(a/tan b), a in m
ponding_storage.asc ponding_storage 0 readcode = 0 defaultValue = 0   # made: the lake level assimilation writes it
$in//river_links.asc river_links 0
$in//flow_times.asc flow_times 0 writecode = 8
$in//regions.asc regression_regions 0
$in//landuse.asc landuse 0
$in//zones.asc zonegrid_soilmodel 0   # the subbasins of the snow model
albedo.asc albedo 0 readcode = 0 defaultValue = 0.2   # made, then set by the land use and the snow
$in//soil_types.asc soil_types 0
max_ponding_storage.asc max_ponding_storage 0 readcode = 0 defaultValue = 0.005   # m, made
lake_codes.asc lake_codes 0 readcode = 0 defaultValue = -9999   # made: no lake cells (see [lake_model])

[variable_grids]
1
soil_storage.asc soil_storage 0 0.6   # relative content of the root zone
3      # at the end of the run (balance.py)
0      # made from the default value

[region_transition_distance]
2000   # metres: cantons blend over two cells

# Codes of landuse.asc. One-line form: code name albedo, canopy resistance
# January..December (s/m), four fixpoint days, then LAI, roughness length (m),
# vegetation cover and root depth (m) at them, root distribution and the
# suction of the dry reduction. The forest in the block form, with an
# interception capacity of 0.35 mm per unit of LAI; the grassland takes the
# capacity of [interception_model]. The forest's n-factors of the soil heat
# transfer (0.4 freezing, 0.8 thawing): canopy and litter shelter the soil.
[landuse_table]
2
1 forest method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 80 170 250 320 366;
  Albedo = 0.14 0.14 0.12 0.12 0.14 0.14;
  rsc = 110 110 65 75 110 110;
  LAI = 3.0 3.0 7.0 6.0 3.0 3.0;
  Z0 = 1.0 1.0 1.2 1.2 1.0 1.0;
  VCF = 0.85 0.85 0.95 0.95 0.85 0.85;
  RootDepth = 1.0 1.0 1.5 1.4 1.0 1.0;
  AltDep = 0 0.02 0.02 -0.02 -0.02 0;
  IntercepCap = 0.35;
  nf_freezing = 0.4; nf_thawing = 0.8;
}
2 grassland 0.22 90 90 75 60 55 50 50 55 65 75 90 90 100 150 250 300 1.0 3.0 3.5 1.0 0.02 0.04 0.05 0.02 0.6 0.9 0.9 0.6 0.2 0.3 0.3 0.2 1.0 3.45

# Soil types of soil_types.asc (prepare.sh: by elevation), 20 numerical
# layers each. Van Genuchten parameters are the class means of Carsel and
# Parrish (1988) for the USDA texture of each horizon; in the stony Oesling
# soils theta_sat and theta_res are scaled by the fine-earth share (1 - stone
# volume), the conductivity is left at the class mean.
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
  FCap = 30; mSB = 43; ksat_topmodel = 2.9e-6; suction = 250;   # TOPMODEL: %, %, m/s, mm
}
# Oesling (Devonian slate): shallow stony silt-loam Cambisol, 1.62 m.
# Horizons: silt loam A (20 % stones), silt loam Bw (40 %), weathered
# slate with a sandy loam matrix (60 %).
2 oesling_stony_silt_loam MultipleHorizons {
  layers = 4 6 10;
  thickness = 0.05 0.07 0.1;         # m, per layer of each horizon
  ksat = 1.25e-6 1.25e-6 1.23e-5;    # m/s
  theta_sat = 0.36 0.27 0.164;
  theta_res = 0.054 0.040 0.026;
  alpha = 2.0 2.0 7.5;               # 1/m
  Par_n = 1.41 1.41 1.89;
  psi_FC = 330 330 100;              # cm
  FCap = 20; mSB = 36; ksat_topmodel = 1.25e-5; suction = 120;  # TOPMODEL: %, %, m/s, mm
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
$in//meteo/temperature.dat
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
$in//meteo/precipitation.dat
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
$in//meteo/air_humidity.dat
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
$in//meteo/wind_speed.dat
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
$in//meteo/global_radiation.dat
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
$in//meteo/sunshine_duration.dat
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
0      # irrigation off
60     # time interval in minutes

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
etr_soil.stat 4024   # soil evaporation, with what the pond gives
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

# The TOPMODEL soil model: per cell a saturation deficit from the subbasin's
# mean and the topographic index, a root zone, a drainage and an interflow
# store; per subbasin direct runoff through the flow-time zones and a linear
# store, interflow, base flow from the mean deficit and (method 2) a delayed
# base flow. Statistics: daily sums (mm) of the runoff, daily means of the stores.
[soil_model]
1      # flow control parameter
60     # time interval in minutes
2      # Methode: with delayed base flow
sd.asc
70     # saturation deficit: monthly means
suz.asc
3      # drainage store, at the end of the run (balance.py)
sif.asc
3      # interflow store, at the end
sbia.asc
3      # inactive zone's filling, at the end
nfkia.asc
3      # and its capacity (mm), at the end
ssp.asc
73     # saturated share of the cells: monthly means, and at the end
qd_topmodel.asc
30     # direct runoff: monthly sums
qi_topmodel.asc
30     # interflow: monthly sums
peakflow.asc
QD.stat 4024
QI.stat 4024
QB.stat 4024
QBB.stat 4024
Qg.stat 4024
SB.stat 2024
SUZ.stat 2024
SIF.stat 2024
SD.stat 2024
1 42        # subbasin codes: 2..41 take the values of 1
0.03 0.03   # m: recession of the saturated zone (m)
1e-5 1e-5   # Tkorr: transmissivity in 1000 m2/s (1e-5: T0 = 0.01 m2/s, 36 m2/h)
1 1         # Kkorr: drainage scaling
4 4         # k_ELS_QD: storage constant of direct runoff (h)
15 15       # SHmax: interflow store (mm)
40 40       # k_ELS_QI: storage constant of interflow (h)
500 500     # k_ELS_QBB: storage constant of delayed base flow (h)
0.002 0.002 # alpha: delayed base-flow recharge (mm/h)
0.05 0.05   # QBBini (mm per step)
5 5         # SUZini: initial interflow store (mm)
0.6 0.6     # SDini: initial deficit (share of the usable field capacity)
3 3         # Pgrenz: intensity that starts macropore flow (mm/h)
0.3 0.3     # Rrueck: reinfiltrating share of the interflow store
0.1 0.1     # QDsnow: surface runoff share of snowmelt
0      # read control parameter for storage grids (1: restart)
topmodel_state.txt

# Green-Ampt infiltration in front of the soil model; a fifth of the
# infiltration excess still enters through macropores.
[infiltration_model]
1      # on
60     # interval in minutes (that of the soil model)
infex.asc
30     # monthly sums
infex.stat 4024
saturated.asc
0
0.2    # macropore fraction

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
1      # flow control parameter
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
