#pragma once
// Placemark: a place as a geocoder or a map search describes it (what the platform's geocoder
// returns): a named location with optional altitude, a circular region and the usual address
// parts. A plain value; it answers the ZMPlacemark accessors.

#include "model/ZMPlacemark.h"

#include <QString>

#include <optional>

class Placemark : public ZMPlacemark
{
public:
    QString name;                               // the place's own name
    LocationCoordinate2D location = kLocationCoordinate2DInvalid;
    std::optional<double> altitude;             // metres
    std::optional<LocationCoordinate2D> regionCenter;
    double regionRadius = 0;                    // metres; 0 without a region
    QString locality;                           // city
    QString administrativeArea;                 // state, province
    QString country;
    QString ISOcountryCode;
    QString timeZoneName;                       // IANA name of the place's zone; empty when unknown

    LocationCoordinate2D zm_locationCoordinate() const override { return location; }
    LocationCoordinate2D zm_regionCenter() const override { return regionCenter.value_or(location); }
    double zm_regionRadius() const override { return regionCenter ? regionRadius : 0; }
    QString zm_name() const override { return name; }
    // Locality, administrative area and country, those that are set, joined with ", ".
    QString zm_description() const override
    {
        QString text;
        for (const QString *part : {&locality, &administrativeArea, &country}) {
            if (part->isNull())
                continue;
            if (!text.isEmpty())
                text += QStringLiteral(", ");
            text += *part;
        }
        return text;
    }
};
