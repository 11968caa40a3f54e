# A 3 x 3 catchment of one subbasin whose centre cell is a static glacier of
# ice (code 1 in ice_firn.asc, glacier method 1). Degree-day snow, daily steps;
# the glacier runoff statistic qglac.sta shows the melt of that one cell.
[snow_model]
1      # flow control parameter for
1440   # time interval for
1      # method for
1.0    # transzone for
1.0    # T0R for
0.0    # T0 for
0.1    # CWH for
0.5    # CRFR for
3      # line of the monthly degree-day factors for
1      # line of the monthly constants of the wind function for
0.5    # line of the monthly wind coefficients of the wind function for
0.01   # z0 for
1      # RMFMIN for
3      # RMFMAX for
0.5    # ALBsnow_min for
0.9    # ALBsnow_max for
rain.asc
0
rain.sta 0
snow.asc
0
snow.sta 0
days.asc
0
days.sta 0
age.asc
0
age.sta 0
albedo.sta 0
outflow.asc
0
outflow.sta 0
melt.asc
0
melt.sta 0
solid.asc
0
liquid.asc
0
total.sta 0
total.asc
0
0      # readgrid forr storage grids for

[ice_firn]
1      # Glacier-Method for
6.0    # DDFice  for
5.0    # DDFfirn for
4.0    # DDFsnow for
1.0    # MF  for
0      # Aice_min for
0      # Aice_max for
0      # Asnow_min for
0      # Asnow_max for
24     # kice_els for
48     # kfirn_els
12     # ksnow_els for
0      # initial Qice_els for
0      # initial Qfirn_els
0      # initial Qsnow_els for
firn.asc
0      # write code for firn grid for
qfirn.sta 0
ice.asc
0      # write code for ice grid for
qice.sta 0
qglac.sta 2001
