# Groundwater alone on the tiny catchment: the soil column is off, so the top
# layer takes its head from a given "groundwater_distance" grid every sub-step.
# Two layers, a fixed head at the outlet and a well in the lower layer.
$set $inputs = ./
$set $outputs = ./

[output_interval]
24     # progress report every 24 hours
0      # interpolation warnings off
0
0      # minutes from a record's time stamp to the end of its step
WriteAsciiGrids = 1
DefaultOutputDirectory = $outputs

[output_list]
0      # no subbasin reported one by one

[coordinates]
51.0   # geographic latitude
13.7   # geographic longitude
15.0   # reference meridian
-1.0   # time shift of data time to local time

[meteo_data_count]
0      # no meteorological input: the program runs one step

[meteo_names]

[model_time]
1      # start hour
1      # start day
1      # start month
2000   # start year
24     # end hour
1      # end day
1      # end month
2000   # end year

[zone_grid]
$inputs//zones.asc

[elevation_model]
$inputs//dem.asc

[standard_grids]
2
$inputs//fixed_head_2.asc gw_boundary_fix_h_2 0
$inputs//fixed_flux_2.asc gw_boundary_fix_q_2 0

[variable_grids]
15
$inputs//soil_types.asc soil_types 0 5
0
0
$inputs//groundwater_distance.asc groundwater_distance 0 -2
0
0
$inputs//groundwater_recharge.asc groundwater_recharge 0 0
0
0
$inputs//baseflow.asc baseflow 0 0
0
0
$inputs//aquifer_thickness_1.asc aquifer_thickness_1 0 1
0
0
$inputs//gw_k_x_1.asc gw_k_x_1 0 1e-05
0
0
$inputs//gw_k_y_1.asc gw_k_y_1 0 1e-05
0
0
$inputs//gw_storage_coeff_1.asc gw_storage_coeff_1 0 0.2
0
0
$inputs//gw_boundary_fix_h_1.asc gw_boundary_fix_h_1 0 -9999
0
0
$inputs//gw_boundary_fix_q_1.asc gw_boundary_fix_q_1 0 -9999
0
0
$inputs//gw_kolmation_1.asc gw_kolmation_1 0 1e-06
0
0
$inputs//aquifer_thickness_2.asc aquifer_thickness_2 0 30
0
0
$inputs//gw_k_x_2.asc gw_k_x_2 0 0.0001
0
0
$inputs//gw_k_y_2.asc gw_k_y_2 0 0.0001
0
0
$inputs//gw_storage_coeff_2.asc gw_storage_coeff_2 0 0.001
0
0

[region_transition_distance]
300    # metres

[landuse_table]
0

[soil_table]
1      # number of soil types
# code name FCap mSB ksat_topmodel suction method theta_sat theta_res alpha Par_n layers thickness maxratio recession-base
5 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 1000 0.5

[GlobalSoilParameters]
psi_FC_global = 330;
usePsiFCglobalForUnassignedOnly = 1;

[irrigation]
0      # irrigation off
1440   # time interval in minutes

[radiation_correction]
0      # no correction of radiation by slope and aspect
1440   # time interval in minutes

[substance_transport]
0      # number of tracers

[precipitation_correction]
0      # switch
0.0    # threshold temperature between rain and snow
1.0    # rain constant
0.0    # rain slope per wind speed
1.0    # snow constant
0.0    # snow slope per wind speed

[RegionalSuperposition]
0      # flow control parameter
1440   # time interval in minutes

[evapotranspiration]
0
1440

[snow_model]
0
1440

[interception_model]
0
1440

[SiltingUpModel]
0
1440

[unsatzon_model]
0
60

[SurfaceRoutingModel]
0
1440

[groundwater_flow]
1      # flow control parameter
60     # time interval in minutes
1      # method: point-iterative
500    # maxiter
1e-9   # maxerror_allowed, m
1.0    # alpha: fully implicit
0      # sor-parameter: adaptive
0      # heads computed, not read
2      # number of layers
3 2    # control point row and column
$outputs//gw_point.txt
0      # ponds not used
$outputs//head1.asc
4      # written at each day end
$outputs//flowx1.asc
0
$outputs//flowy1.asc
0
$outputs//balance1.asc
0
$outputs//head2.asc
4
$outputs//flowx2.asc
0
$outputs//flowy2.asc
0
$outputs//balance2.asc
4

[routing_model]
0      # flow control parameter
60     # time interval in minutes

[special_output]
0
1440

[data_assimilation]
0
1440
