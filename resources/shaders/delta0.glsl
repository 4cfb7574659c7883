vec2 deltaDisplacement(vec2 p)
{
    return vec2(0.0);
}
