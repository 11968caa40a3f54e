/*
 * Computes the sun's position and the day-night split of a time step from latitude, longitude,
 * reference meridian and calendar date. Declination and equation of time come from day and month.
 * Elevation, azimuth and sunrise-sunset all take both as inputs. The teilmodellklasse wrappers
 * recompute both on every call from daysPerMonth and the sub-model's referenceMeridian.
 * DaylightFraction chains sunrise_sunset into daylight_split and stores the shares and hours in
 * the sub-model's members.
 */
#include "framework/solar_geometry.h"

#include <algorithm>
#include <cmath>

#include "framework/teilmodellklasse.h"

namespace solar {

const double kEquationOfTimeMinutes[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                                           -3.5, -6.3, -0.3,  10.0,  16.4, 11.3, -3.2};

namespace {

constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

// Dates come from the calendar; the clamp only keeps a bad month inside the tables.
long table_month(long month) { return std::clamp(month, 1L, 12L); }

}  // namespace

double declination(long day, long month, const int daysPerMonth[13]) {
    // n is the day of the year: the days of all earlier months plus day. For example, 3 February
    // with a 31-day January gives 34.
    long n = day;
    for (long m = 1; m < table_month(month); ++m) n += daysPerMonth[m];
    return -23.4 * std::cos((static_cast<double>(n) + 10.0) / 58.09155423);
}

// Interpolates linearly, in hours, between this month's first-of-month value and the next month's.
// Month m gets weight (days-day+1)/days and m+1 gets (day-1)/days. Example: 16 March in a 31-day
// March gives 16/31 of -12.6 plus 15/31 of -4.2, about -8.54 minutes or -0.142 h.
double equation_of_time(long day, long month, const int daysPerMonth[13]) {
    const long m = table_month(month);
    const double days = daysPerMonth[m];
    const double d = static_cast<double>(day);
    return ((days - d + 1.0) / days) * kEquationOfTimeMinutes[m] / 60.0 +
           ((d - 1.0) / days) * kEquationOfTimeMinutes[m + 1] / 60.0;
}

double sun_elevation(double latitude, double longitude, double referenceMeridian, double hour, double eotHours,
                     double declinationDegrees) {
    // The hour angle is in radians. The reference-meridian hour is moved to local solar time by 4
    // minutes per degree of longitude difference plus the equation of time, then measured from
    // noon at 15 degrees an hour. Only its cosine is used.
    const double omega = (12.0 - (hour - (referenceMeridian - longitude) / 15.0 + eotHours)) * 15.0 / 180.0 * kPi;
    const double phi = latitude * kDegToRad;
    const double delta = declinationDegrees * kDegToRad;
    const double x = std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(omega);
    const double z = std::acos(x) * kRadToDeg;
    // z is the zenith angle. Both branches give the distance from the horizon, so a sun below it
    // also comes out positive.
    return x >= 0.0 ? 90.0 - z : z - 90.0;
}

double sun_azimuth(double latitude, double longitude, double referenceMeridian, double hour, double eotHours,
                   double declinationDegrees, double& elevationRadians) {
    const double phi = std::fmod(latitude, 360.0) * kDegToRad;
    const double lambda = std::fmod(longitude, 360.0);
    const double delta = declinationDegrees * kDegToRad;
    // Wraps local solar time into 0..24. Adding 24 before fmod keeps times down to -24 from
    // staying negative.
    const double t = std::fmod(hour - (referenceMeridian - lambda) / 15.0 + eotHours + 24.0, 24.0);
    const double cosOmega = std::cos(((12.0 - t) / 12.0) * kPi);
    const double k = std::cos(phi) * std::cos(delta) * cosOmega + std::sin(phi) * std::sin(delta);
    elevationRadians = kPi / 2.0 - std::acos(k);
    // a is the cosine of the azimuth from north. At k = ±1 the divisor is zero and a becomes
    // infinite or NaN, which the range test below turns into the fixed value.
    const double a = (std::sin(delta) * std::cos(phi) - std::sin(phi) * std::cos(delta) * cosOmega) /
                     std::sqrt(1.0 - k * k);
    double azimuth = (a > -1.0 && a < 1.0) ? std::acos(a) : 3.14159265359;
    // acos gives 0..π, which suits the morning. Afternoon times are mirrored to 2π minus that
    // angle, so the azimuth runs on from north through east.
    if (t > 12.0) azimuth = 6.28318530718 - azimuth;
    return azimuth;
}

double cos_incidence_angle(double aspect, double slope, double azimuth, double zenith) {
    // Takes angles in radians and returns the cosine of the angle between the sun's direction and
    // the normal of a plane with the given slope and aspect.
    return std::cos(zenith) * std::cos(slope) + std::sin(zenith) * std::sin(slope) * std::cos(azimuth - aspect);
}

void sunrise_sunset(double latitude, double longitude, double referenceMeridian, double eotHours,
                    double declinationDegrees, double& sunrise, double& sunset) {
    const double phi = std::fmod(latitude, 360.0) * kDegToRad;
    const double lambda = std::fmod(longitude, 360.0);
    const double delta = declinationDegrees * kDegToRad;
    // This is tan(latitude)·tan(declination). Beyond ±1 the sun does not cross the horizon that
    // day.
    const double k = (std::sin(phi) / std::cos(phi)) * (std::sin(delta) / std::cos(delta));
    if (std::fabs(k) > 1.0) {  // polar day or night; the sign is not looked at
        sunrise = 24.0;
        sunset = 0.0;
        return;
    }
    double r = 6.0;
    double s = 18.0;
    if (k != 0.0) {
        // Gives sunrise in local solar time, in hours after midnight, and sunset as its mirror
        // about noon. For k = 0 the values stay at exactly 6 and 18.
        r = (12.0 / kPi) * std::acos(k);
        s = 24.0 - r;
    }
    // Converts back to reference-meridian time. A site 7.5 degrees west of the reference meridian
    // sees sunrise and sunset 0.5 h later.
    const double shift = (referenceMeridian - lambda) / 15.0;
    sunrise = shift + r - eotHours;
    sunset = shift + s - eotHours;
}

DaylightSplit daylight_split(double sunrise, double sunset, double stepEnd, double timeStep) {
    const double E = stepEnd;
    // P caps the step at a day while W does not. S, the step start, may be negative.
    const double P = timeStep <= 1440.0 ? timeStep / 60.0 : 24.0;
    const double S = E - P;
    const double W = timeStep / 60.0;  // the whole step, also beyond a day
    const double R = std::fmod(sunrise + 24.0, 24.0);
    const double U = std::fmod(sunset + 24.0, 24.0);

    // A: hours from the step start to sunrise, B: from sunset to the step end,
    // N: night hours. U <= R means the daylight reaches over midnight.
    double A = 0.0, B = 0.0, N = 0.0;
    if (S > R) {  // sun up at the start
        if (U > R) {
            if (U > E) {
            } else if (S < U && U < E) {
                B = N = E - U;
            } else {
                B = N = W;
            }
        }
    } else if (R < E) {  // sunrise within the step
        A = R - S;
        if (U > R) {
            if (U > E) {
                N = A;
            } else if (U < E) {
                B = E - U;
                N = A + B;
            } else {
                B = W;
                N = A + W;
            }
        } else if (S < U) {
            B = E - U;
            N = A + B;
        } else {
            N = A;
        }
    } else {  // the step ends before sunrise
        if (U > R) {
            B = N = W;
        } else if (U > E) {
        } else if (S < U) {
            B = N = E - U;
        } else if (R > E) {
            B = N = W;
        }
    }

    DaylightSplit split;
    // Example: a 60-minute step ending at 7, with sunrise 6.5 and sunset 18.5, takes the sunrise
    // branch. A = 0.5 and U lies beyond E, so N = 0.5, f = 0.5, and the step is half day, half
    // night.
    double f = N / P;
    if (f > 1.0) f -= 1.0;  // the step holds a sunset and the next sunrise: f is the night between
    // Above 95 % night, the step counts as fully dark with no daylight share.
    if (f > 0.95) {
        split.daylightShare = 0.0;
        split.nightShare = 1.0;
        split.dark = 1;
    } else {
        split.daylightShare = 1.0 - f;
        split.nightShare = f;
        split.dark = 0;
    }
    split.hoursToSunrise = A;
    split.hoursAfterSunset = B;
    split.sunrise = R;
    split.sunset = U;
    return split;
}

}  // namespace solar

// ---------------------------------------------------- the sub-model contract

double teilmodellklasse::SolarDeclination(long day, long month) {
    return solar::declination(day, month, daysPerMonth);
}

double teilmodellklasse::EquationOfTime(long day, long month) {
    return solar::equation_of_time(day, month, daysPerMonth);
}

double teilmodellklasse::SunElevation(long day, long month, double latitude, double longitude, double hour) {
    const double e = EquationOfTime(day, month);
    const double delta = SolarDeclination(day, month);
    return solar::sun_elevation(latitude, longitude, referenceMeridian, hour, e, delta);
}

double teilmodellklasse::SunAzimuth(long day, long month, double& azimuth, double& elevation, double latitude,
                                    double longitude, double hour) {
    const double e = EquationOfTime(day, month);
    const double delta = SolarDeclination(day, month);
    azimuth = solar::sun_azimuth(latitude, longitude, referenceMeridian, hour, e, delta, elevation);
    return azimuth;
}

double teilmodellklasse::CosIncidenceAngle(double aspect, double slope, double azimuth, double zenith) {
    return solar::cos_incidence_angle(aspect, slope, azimuth, zenith);
}

void teilmodellklasse::SunriseSunset(long day, long month, double& sunrise, double& sunset, double latitude,
                                     double longitude) {
    const double e = EquationOfTime(day, month);
    const double delta = SolarDeclination(day, month);
    solar::sunrise_sunset(latitude, longitude, referenceMeridian, e, delta, sunrise, sunset);
}

void teilmodellklasse::DaylightFraction() {
    double rise = 0.0;
    double set = 0.0;
    SunriseSunset(currentDate.day, currentDate.month, rise, set, latitude, this->longitude);
    const solar::DaylightSplit split =
        solar::daylight_split(rise, set, static_cast<double>(currentDate.hour) + minToIntEndHours, timeStep);
    daylightShare = split.daylightShare;
    nightShare = split.nightShare;
    hoursToSunrise = split.hoursToSunrise;
    hoursAfterSunset = split.hoursAfterSunset;
    darkStep = split.dark;
    sunrise = split.sunrise;
    sunset = split.sunset;
}
