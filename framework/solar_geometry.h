#pragma once
// Sun position for the sub-models: a declination cosine, an equation of time
// interpolated between first-of-month values, spherical elevation and azimuth,
// sunrise and sunset, and the split of a time step into daylight and night.
// Angles in degrees unless named radians; hours are those of the reference
// meridian (the time of the meteorological data), longitudes east-positive.
// These are the plain formulas; teilmodellklasse wraps them with its site and
// calendar.

namespace solar {

// The model's own value of pi, kept as short as it always was so that results
// do not shift.
constexpr double kPi = 3.141592653;

// Equation of time at the first day of each month, minutes; index 0 repeats
// December before, 13 January after.
extern const double kEquationOfTimeMinutes[14];

// daysPerMonth: index 1..12.
double declination(long day, long month, const int daysPerMonth[13]);
double equation_of_time(long day, long month, const int daysPerMonth[13]);

// Angle between sun and horizon, never negative (below the horizon: the depression).
double sun_elevation(double latitude, double longitude, double referenceMeridian, double hour, double eotHours,
                     double declinationDegrees);
// Azimuth in radians from north through east; elevation in radians, negative below the horizon.
double sun_azimuth(double latitude, double longitude, double referenceMeridian, double hour, double eotHours,
                   double declinationDegrees, double& elevationRadians);
double cos_incidence_angle(double aspect, double slope, double azimuth, double zenith);
// Polar day or night: sunrise 24, sunset 0.
void sunrise_sunset(double latitude, double longitude, double referenceMeridian, double eotHours,
                    double declinationDegrees, double& sunrise, double& sunset);

struct DaylightSplit {
    double daylightShare = 0.0;
    double nightShare = 0.0;
    double hoursToSunrise = 0.0;
    double hoursAfterSunset = 0.0;
    int dark = 0;
    double sunrise = 0.0;  // 0..24
    double sunset = 0.0;   // 0..24
};

// stepEnd: the step's end hour; timeStep in minutes.
DaylightSplit daylight_split(double sunrise, double sunset, double stepEnd, double timeStep);

}  // namespace solar
