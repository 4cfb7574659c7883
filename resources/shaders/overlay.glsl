void main()
{
    gl_FragColor = texture2D(panelTexture, gl_FragCoord.xy / resolution.xy);
}
