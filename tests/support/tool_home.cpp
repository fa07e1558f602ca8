/*
 * Points VELMOR_HOME at a temporary folder for an object's lifetime and fills its ffmpeg folder
 * with shell scripts, resetting the tool location after each change.
 */
#include "support/tool_home.h"

#include "config/tools.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace ovx::test {

ToolHome::ToolHome()
{
    QDir().mkpath(tools_dir());
    env_.emplace("VELMOR_HOME", home_.path().toUtf8());
    reset_tool_location_for_tests();
}

ToolHome::~ToolHome()
{
    // Ended by hand, because members are destroyed only after this body, too late for the reset
    // below.
    env_.reset();
    reset_tool_location_for_tests();
}

QString ToolHome::write_tool(const QString& name, const QByteArray& body) const
{
    const QString p = tools_dir() + QLatin1Char('/') + name;
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write the stand-in " << name.toStdString();
        return p;
    }
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    reset_tool_location_for_tests();
    return p;
}

}  // namespace ovx::test
