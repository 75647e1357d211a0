// Which URLs lead the player to the server that they mean.

#include "streamUrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

TEST(StreamUrl, OrdinaryOnesHaveNoFault)
{
    for (const char* url : {"http://radio.example/live.mp3", "http://radio.example:8000/", "http://radio.example",
                            "HTTP://Radio.Example:8000/Live", "http://10.0.0.7:8000/live", "http://abcd:80/x?y=1"})
        EXPECT_EQ(urlFault(url), "") << url;
}

TEST(StreamUrl, OtherSchemesAreRefused)
{
    for (const char* url :
         {"https://radio.example/live", "radio.example:8000/live", "rtsp://x.example/", "", "http:/x"})
        EXPECT_THAT(urlFault(url), HasSubstr("give the URL with http:// in front")) << url;
}

TEST(StreamUrl, ANameShorterThanTheSchemeIsNotCutAtItsEnd)
{
    EXPECT_THAT(urlFault("http://abc:8000/live"), HasSubstr("would look for a server \"abc:8000\" at port 80:"));
    EXPECT_THAT(urlFault("http://abc/live"), HasSubstr("would look for a server \"abc/live\" at port 80"));
    EXPECT_EQ(urlFault("http://abc"), "");
}

TEST(StreamUrl, AColonInThePathIsTakenForThePorts)
{
    EXPECT_THAT(urlFault("http://radio.example/live:1"), HasSubstr("server \"radio.example\" at port 1:"));
}

TEST(StreamUrl, AQueryWithoutAPathStaysInTheName)
{
    EXPECT_THAT(urlFault("http://radio.example?a=b"), HasSubstr("server \"radio.example?a=b\""));
}

TEST(StreamUrl, WhatThePlayerCanNotSayIsRefused)
{
    EXPECT_EQ(urlFault("http://me:secret@radio.example/"), "the player sends no user name and no password");
    EXPECT_EQ(urlFault("http://[::1]:8000/live"), "the player speaks IPv4 only");
    EXPECT_EQ(urlFault("http://radio.example/a b"), "a URL has no blanks");
    EXPECT_EQ(urlFault("http://radio.example/a\nb"), "a URL has no blanks");
    EXPECT_EQ(urlFault("http:///live"), "it names no server");
    EXPECT_EQ(urlFault("http://radio.example:0/"), "it names no server");
    EXPECT_EQ(urlFault("http://radio.example:65536/"), "it names no server");
    EXPECT_EQ(urlFault("http://radio.example:8x/"), "it names no server");
}

TEST(StreamUrl, ANameOf99BytesIsTaken)
{
    EXPECT_EQ(urlFault("http://" + std::string(99, 'a') + "/"), "");
    EXPECT_EQ(urlFault("http://" + std::string(100, 'a') + "/"), "the server's name is longer than 99 bytes");
}

TEST(StreamUrl, LettersThatAreLostAreTold)
{
    EXPECT_THAT(urlWarnings("http://Radio.Example/Live.MP3"), ElementsAre(HasSubstr("in lower case: /live.mp3")));
    EXPECT_THAT(urlWarnings("http://Radio.Example/live.mp3"), IsEmpty());
    EXPECT_THAT(urlWarnings("http://Radio.Example"), IsEmpty());
}
