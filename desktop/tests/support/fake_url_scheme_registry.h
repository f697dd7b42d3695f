#pragma once

#include "platform/url_scheme_registry.h"

#include <QList>
#include <QSet>

// The platform's scheme registry without the desktop: records what is
// registered, and has a handler for the schemes a test names.
class FakeUrlSchemeRegistry : public UrlSchemeRegistry
{
public:
    QList<Registration> registrations;
    QSet<QString> handledSchemes;

    bool registerScheme(const Registration &registration) override
    {
        registrations << registration;
        return true;
    }
    bool hasHandler(const QString &scheme) const override { return handledSchemes.contains(scheme); }
};
