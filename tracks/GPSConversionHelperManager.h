#pragma once
// GPSConversionHelperManager: the process-wide table from input format name to the converter that
// reads it ("qstarz-bin" -> GPSQstarzHelper). Formats without an entry go through GPSBabel
// (GPSBabelConversionHelper). The built-in converters are registered before the first look-up.

#include "tracks/GPSConversionHelper.h"

#include <QString>

#include <memory>
#include <type_traits>

// Makes a new converter: the "class" stored in the table.
using GPSConversionHelperFactory = std::unique_ptr<GPSConversionHelper> (*)();

class GPSConversionHelperManager
{
public:
    // Stores the factory under the format name (replacing an earlier one). A null factory or an
    // empty name leaves the table unchanged.
    static void registerHelperClass(GPSConversionHelperFactory factory, const QString &inputFormat);
    template<typename T>
    static void registerHelperClass(const QString &inputFormat)
    {
        static_assert(std::is_base_of_v<GPSConversionHelper, T>, "a converter must be a GPSConversionHelper");
        registerHelperClass([]() -> std::unique_ptr<GPSConversionHelper> { return std::make_unique<T>(); },
                            inputFormat);
    }
    // The factory for the format, or nullptr (also for an empty name).
    static GPSConversionHelperFactory helperClassWithInputFormat(const QString &inputFormat);
};
