void main()
{
    vec2 p = gl_FragCoord.xy;
    vec4 h = hudRect();
    vec2 e = max(edgeWidth(), vec2(1.0e-3));

    if (h.z <= 0.0 || h.w <= 0.0)
    {
        gl_FragColor = vec4(panelColour(p / resolution.xy, 0.5).rgb, panelParam.x);
        return;
    }

    if (h.x <= 0.0 && h.y <= 0.0 && h.x + h.z >= resolution.x && h.y + h.w >= resolution.y)
    {
        gl_FragColor = vec4(background.rgb, 0.0);
        return;
    }

    // Distances to the HUD border in edge widths: positive inside, negative outside.
    vec2 fromLow = (p - h.xy) / e;
    vec2 fromHigh = (h.xy + h.zw - p) / e;
    float inside = min(min(fromLow.x, fromHigh.x), min(fromLow.y, fromHigh.y));
    vec4 border = vec4(background.rgb, 1.0);
    vec4 result;

    if (inside >= 0.0)
    {
        result = vec4(background.rgb, 1.0 - smoothstep(0.0, 1.0, inside));
    }
    else
    {
        vec2 outsideBy = max(max(-fromLow, -fromHigh), vec2(0.0));
        float outside = length(outsideBy);
        vec4 far = mix(panelColour(p / resolution.xy, 1.0), border, 0.25);
        result = mix(border, far, smoothstep(0.0, 1.0, outside));
    }

    gl_FragColor = vec4(result.rgb, min(result.a, panelParam.x));
}
